# Moments: post and comment headers, per-item keys, sealing and signatures.
norvalet_library(norvalet_e2ee_moments
  SOURCES moments.cpp moments_header.cpp
  DEPS norvalet_e2ee_derive norvalet_wire norvalet_crypto)

norvalet_test(norvalet_e2ee_moments_test LABEL e2ee
  SOURCES moments_test.cpp moments_header_test.cpp
  DEPS norvalet_e2ee_moments)
