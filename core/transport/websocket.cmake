# The WebSocket connection: the stream over Beast and the WsConnection with its loop, reader and
# writer.
norvalet_library(norvalet_transport_ws
  SOURCES websocket.cpp websocket_stream.cpp
  DEPS norvalet_net norvalet_transport_https norvalet_endpoint norvalet_wire norvalet_base
       fmt::fmt)

# The connection's tests run against the loopback messaging server over real TLS.
if(EXISTS ${PROJECT_SOURCE_DIR}/testing/server/CMakeLists.txt)
  norvalet_test(norvalet_transport_ws_test LABEL transport
    SOURCES websocket_test.cpp
    DEPS norvalet_transport_ws norvalet_testserver_lib norvalet_testing_tls
    TIMEOUT 120)
endif()
