#pragma once

// The one fixed dark look: a palette and one application-wide style sheet, applied once at
// start-up before any window exists.

#include "ui/colors.h"

#include <QString>

class QApplication;

namespace kvs {

// The style sheet text, one block per rule of the theme table, in table order (the later of
// two equal-weight rules wins, so the order matters).
extern const QString APP_STYLESHEET;
// Rules added after APP_STYLESHEET where the platform's style draws no visible check box.
extern const QString CHECK_BOX_RULES;

// Sets the palette first, then the style sheet. Where the style's "Segoe UI" is not
// installed, a narrow sans that is stands in for it (see theme.cpp).
void apply_theme(QApplication& app);

} // namespace kvs
