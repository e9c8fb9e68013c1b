// The core set plus the widget headers that the screens share.
#pragma once

#include "ui/precompiled_core.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QWidget>
