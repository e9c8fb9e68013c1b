# One HTTPS exchange, the request to a base URL and the endpoint selector's health probe over
# it; then the REST client.
norvalet_library(norvalet_transport_https
  SOURCES https_client.cpp request.cpp health_probe.cpp
  DEPS norvalet_net norvalet_endpoint norvalet_base nlohmann_json::nlohmann_json fmt::fmt)

norvalet_library(norvalet_transport_rest
  SOURCES rest_client.cpp
  DEPS norvalet_transport_https norvalet_endpoint norvalet_base nlohmann_json::nlohmann_json
       fmt::fmt)

norvalet_test(norvalet_transport_https_test LABEL transport
  SOURCES https_client_test.cpp request_test.cpp headers_test.cpp
  DEPS norvalet_transport_https norvalet_endpoint norvalet_testing_tls)

# The REST client's tests run against the loopback messaging server.
if(EXISTS ${PROJECT_SOURCE_DIR}/testing/server/CMakeLists.txt)
  norvalet_test(norvalet_transport_rest_test LABEL transport
    SOURCES rest_client_test.cpp
    DEPS norvalet_transport_rest norvalet_testserver_lib norvalet_testing_tls
    TIMEOUT 120)

  # The endpoint selector with the HTTPS probe, against two loopback servers.
  norvalet_test(norvalet_transport_health_probe_test LABEL transport
    SOURCES health_probe_test.cpp
    DEPS norvalet_transport_https norvalet_testserver_lib norvalet_testing_tls
    TIMEOUT 120)
endif()
