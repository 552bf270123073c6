/*
 * Zeroes memory with explicit_bzero, whose stores survive optimization; zero size skips the call.
 */
#include <string.h>

#include "platform/secret.h"

namespace elvano::platform {

void WipeMemory(void* data, std::size_t size) {
  if (size != 0) explicit_bzero(data, size);
}

}  // namespace elvano::platform
