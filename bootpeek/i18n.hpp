// SPDX-License-Identifier: GPL-2.0-or-later
// Message catalogue of bootpeek: the text domain and the marking macros.
#pragma once

#include <libintl.h>

namespace bootpeek {

/// The text domain of bootpeek's messages and where its catalogues live.
constexpr char kTextDomain[] = "kavrel";
constexpr char kLocaleDir[] = "/usr/share/locale";

}  // namespace bootpeek

// _() looks a message up at run time; N_() only marks it for the catalogue.
#define _(text) gettext(text)
#define N_(text) text
