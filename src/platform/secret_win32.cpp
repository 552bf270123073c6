/*
 * Zeroes memory with SecureZeroMemory, whose stores survive optimization; zero size skips the
 * call.
 */
#include <windows.h>

#include "platform/secret.h"

namespace elvano::platform {

void WipeMemory(void* data, std::size_t size) {
  if (size != 0) SecureZeroMemory(data, size);
}

}  // namespace elvano::platform
