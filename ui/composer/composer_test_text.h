// Texts that the composer's tests build their fragments from.
#pragma once

#include <QString>

#include "ui/composer/composer_fragment.h"

namespace norvalet::ui::composer_test {

// The placeholder character that stands for an inline image.
inline const QString kObj(kObjectCharacter);

inline QString s(const char16_t* text) { return QString::fromUtf16(text); }

}  // namespace norvalet::ui::composer_test
