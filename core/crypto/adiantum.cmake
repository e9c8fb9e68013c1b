# Adiantum, the wide-block cipher of the database pages: its own library and test, so the
# general crypto test stays free of it.
norvalet_library(norvalet_adiantum
  SOURCES adiantum.cpp adiantum_chacha.cpp adiantum_nh_poly1305.cpp
  DEPS norvalet_base OpenSSL::Crypto)

norvalet_test(norvalet_adiantum_test LABEL crypto
  SOURCES adiantum_test.cpp
  DEPS norvalet_adiantum nlohmann_json::nlohmann_json)
