// Symbol visibility of libnorvalet-engine.so.
#pragma once

#include <QtGlobal>

#if defined(NORVALET_ENGINE_BUILDING)
#define NORVALET_ENGINE_EXPORT Q_DECL_EXPORT
#else
#define NORVALET_ENGINE_EXPORT Q_DECL_IMPORT
#endif
