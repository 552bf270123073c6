// A program named systeminfo.exe put in the current folder by the Wine suite.
// The tool must never run it: if it does, it leaves a marker file beside
// itself and answers a record whose system type the suite would notice.
#include <windows.h>

#include <cstdio>

int main() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    wchar_t* slash = path + length;
    while (slash > path && slash[-1] != L'\\' && slash[-1] != L'/') --slash;
    const wchar_t marker[] = L"planted-systeminfo-ran";
    if (static_cast<std::size_t>(slash - path) + sizeof marker / sizeof marker[0] > MAX_PATH) {
      return 3;
    }
    for (std::size_t i = 0; i < sizeof marker / sizeof marker[0]; ++i) slash[i] = marker[i];
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  std::fputs(
      "\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"g\",\"h\",\"i\",\"j\",\"k\",\"l\",\"m\","
      "\"PLANTED\",\"o\"\r\n",
      stdout);
  return 0;
}
