// The owner of the user interface's precompiled headers (see norvalet_ui_pch): it compiles
// nothing of its own.
