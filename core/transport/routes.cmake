# Registration and login, blob transfer and the other server routes, over the REST client.
norvalet_library(norvalet_transport_routes
  SOURCES registration.cpp login.cpp blobs.cpp routes.cpp routes_json.cpp
  DEPS norvalet_transport_rest norvalet_e2ee_seal norvalet_crypto norvalet_base
       nlohmann_json::nlohmann_json fmt::fmt)

# Against the loopback messaging server over real TLS.
if(EXISTS ${PROJECT_SOURCE_DIR}/testing/server/CMakeLists.txt)
  norvalet_test(norvalet_transport_routes_test LABEL transport
    SOURCES routes_test_util.cpp login_test.cpp blobs_test.cpp routes_test.cpp
            routes_json_test.cpp
    DEPS norvalet_transport_routes norvalet_testserver_lib norvalet_testing_tls
    TIMEOUT 120)
endif()
