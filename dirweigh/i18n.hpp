// SPDX-License-Identifier: GPL-2.0-or-later
// Message translation for dirweigh: every text it prints goes through the
// "dorsil" catalogue; _() marks the texts that xgettext collects.
#pragma once

#include <libintl.h>

#define _(text) gettext(text)

namespace dirweigh {

/// Text domain of the catalogue and where it is installed.
inline constexpr const char* kTextDomain = "dorsil";
inline constexpr const char* kLocaleDir = "/usr/share/locale";

}  // namespace dirweigh
