# One HTTPS exchange (the endpoint selector's probes use it too) and the REST client.
norvalet_library(norvalet_transport_https
  SOURCES https_client.cpp
  DEPS norvalet_net norvalet_base fmt::fmt)

norvalet_library(norvalet_transport_rest
  SOURCES rest_client.cpp
  DEPS norvalet_transport_https norvalet_endpoint norvalet_base nlohmann_json::nlohmann_json
       fmt::fmt)

norvalet_test(norvalet_transport_https_test LABEL transport
  SOURCES https_client_test.cpp
  DEPS norvalet_transport_https norvalet_endpoint norvalet_testing_tls)

# The REST client's tests run against the loopback messaging server.
if(EXISTS ${PROJECT_SOURCE_DIR}/testing/server/CMakeLists.txt)
  norvalet_test(norvalet_transport_rest_test LABEL transport
    SOURCES rest_client_test.cpp
    DEPS norvalet_transport_rest norvalet_testserver_lib norvalet_testing_tls
    TIMEOUT 120)
endif()
