# Group operations, the chain rules that replay them into a group state, and the roster hash.
norvalet_library(norvalet_e2ee_group
  SOURCES group_op.cpp group_state.cpp roster_hash.cpp
  DEPS norvalet_e2ee_derive norvalet_crypto)

norvalet_test(norvalet_e2ee_group_test LABEL e2ee
  SOURCES group_op_test.cpp group_state_test.cpp roster_hash_test.cpp
  DEPS norvalet_e2ee_group)
