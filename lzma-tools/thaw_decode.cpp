// Message texts of the decompressors for liblzma's results.
#include "thaw_decode.hpp"

namespace thaw {

const char* result_text(lzma_ret result) {
  switch (result) {
    case LZMA_MEM_ERROR:
      return strerror(ENOMEM);
    case LZMA_FORMAT_ERROR:
      return "File format not recognized";
    case LZMA_OPTIONS_ERROR:
      return "Unsupported compression options";
    case LZMA_DATA_ERROR:
      return "File is corrupt";
    case LZMA_BUF_ERROR:
      return "Unexpected end of input";
    default:
      // LZMA_NO_CHECK, LZMA_UNSUPPORTED_CHECK, LZMA_GET_CHECK,
      // LZMA_MEMLIMIT_ERROR, LZMA_PROG_ERROR: none can happen with the
      // flags used here, so seeing one is a fault of this program.
      return "Internal error (bug)";
  }
}

const char* init_failure_text(lzma_ret result) {
  return result == LZMA_MEM_ERROR ? strerror(ENOMEM) : "Internal error (bug)";
}

}  // namespace thaw
