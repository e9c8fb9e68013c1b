# Message sealing, device certificates and signed prekeys, identifiers, contact cards, safety
# numbers and the device-link handshake.
norvalet_library(norvalet_e2ee_seal
  SOURCES seal.cpp device_cert.cpp signed_prekey.cpp ids.cpp contact_card.cpp fingerprint.cpp
          link_offer.cpp link.cpp
  DEPS norvalet_e2ee_derive norvalet_crypto)

norvalet_test(norvalet_e2ee_seal_test LABEL e2ee
  SOURCES seal_test.cpp device_cert_test.cpp signed_prekey_test.cpp ids_test.cpp
          contact_card_test.cpp fingerprint_test.cpp link_offer_test.cpp link_test.cpp
  DEPS norvalet_e2ee_seal)
