// SPDX-License-Identifier: GPL-2.0-or-later
// The first step of every program of the toolbox: descriptors 0, 1 and 2
// exist before anything else is opened.
#pragma once

namespace toolbox {

/// Opens each of descriptors 0, 1 and 2 that the caller left closed on
/// /dev/null, so that no file, socket or pipe of the program's own can take
/// a standard number. Standard input is opened write-only and standard
/// output read-only: reading the one and writing the other still fail with
/// EBADF, as on the closed descriptor, instead of passing for empty input or
/// for output written. Standard error is opened write-only: messages to it
/// vanish quietly, as they would have. Returns false when one of them could
/// not be opened at its own number; call it before anything else.
bool open_standard_fds();

}  // namespace toolbox
