// Prints the access list of each path given, one line per entry, for the
// Wine suite to compare with the rights the tool is meant to set:
//
//   <path>
//   control protected=<0|1>
//   ace type=<allow|deny|other> sid=<S-1-...> mask=0x<hex> flags=0x<hex>
//
// Exit status 0, or 1 when a path's access list cannot be read.
#include <windows.h>
// Declarations that need the definitions above.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>

namespace {

std::string Narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = Narrow(text);
  LocalFree(text);
  return out;
}

bool Dump(const wchar_t* path) {
  std::printf("%s\n", Narrow(path).c_str());
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) {
    std::printf("error %lu\n", static_cast<unsigned long>(status));
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  std::printf("control protected=%d\n", (control & SE_DACL_PROTECTED) ? 1 : 0);
  if (dacl == nullptr) {
    std::printf("null-dacl\n");
  } else {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* raw = nullptr;
      if (!GetAce(dacl, i, &raw)) continue;
      const auto* header = static_cast<ACE_HEADER*>(raw);
      if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
        const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        std::printf("ace type=%s sid=%s mask=0x%lx flags=0x%x\n",
                    header->AceType == ACCESS_ALLOWED_ACE_TYPE ? "allow" : "deny",
                    SidText(const_cast<DWORD*>(&ace->SidStart)).c_str(),
                    static_cast<unsigned long>(ace->Mask), header->AceFlags);
      } else {
        std::printf("ace type=other flags=0x%x\n", header->AceFlags);
      }
    }
  }
  LocalFree(descriptor);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool ok = true;
  for (int i = 1; i < argc; ++i) ok = Dump(argv[i]) && ok;
  return ok ? 0 : 1;
}
