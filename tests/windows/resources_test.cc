// vakto.exe's version resource and manifest, read back from the built program through the
// Windows API, as the file's properties and the program loader read them.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The tool lies in the same build folder as this test.
std::wstring ToolPath() {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"vakto.exe";
}

// The resources hold ASCII only; narrow text reads better in a failure message.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class VersionResource : public testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(ToolPath().c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource in " << Narrow(ToolPath());
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(ToolPath().c_str(), 0, size, data_.data()));
  }
  // A text of the string table, in the language and code page the resource declares.
  std::string Text(const wchar_t* name) {
    const WORD* translation = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", (void**)&translation, &size) ||
        size < 2 * sizeof(WORD)) {
      return "<no translation>";
    }
    wchar_t key[64];
    swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], name);
    const wchar_t* value = nullptr;
    if (!VerQueryValueW(data_.data(), key, (void**)&value, &size) || size == 0) {
      return "<no " + Narrow(name) + ">";
    }
    std::string text = Narrow(value);
    std::printf("%-16ls %s\n", name, text.c_str());
    return text;
  }
  std::vector<char> data_;
};

TEST_F(VersionResource, NamesTheProjectVersionAndLicence) {
  EXPECT_EQ(Text(L"FileVersion"), VAKTO_VERSION);
  EXPECT_EQ(Text(L"ProductVersion"), VAKTO_VERSION);
  EXPECT_EQ(Text(L"ProductName"), "vakto");
  EXPECT_EQ(Text(L"OriginalFilename"), "vakto.exe");
  EXPECT_NE(Text(L"FileDescription").find("ICMP echo"), std::string::npos);
  std::string copyright = Text(L"LegalCopyright");
  EXPECT_EQ(copyright.rfind("Copyright (c) ", 0), 0u) << copyright;
  EXPECT_NE(copyright.find("The vakto developers"), std::string::npos) << copyright;
  EXPECT_NE(copyright.find("MIT licence"), std::string::npos) << copyright;
}

// The numbers Windows compares when it installs or replaces a file.
TEST_F(VersionResource, FixedPartCarriesTheSameVersion) {
  const VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\", (void**)&fixed, &size));
  ASSERT_GE(size, sizeof *fixed);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  DWORD high = MAKELONG(VAKTO_VERSION_MINOR, VAKTO_VERSION_MAJOR);
  DWORD low = MAKELONG(0, VAKTO_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

const wchar_t* const kSupportedOs[] = {
    L"{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
    L"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
    L"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
    L"{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
    L"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
};

// The manifest the loader takes at process start: resource 1 of type RT_MANIFEST.
std::string ManifestText() {
  HMODULE module = LoadLibraryExW(ToolPath().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) {
    return "";
  }
  std::string text;
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  if (resource != nullptr) {
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    text.assign(bytes, SizeofResource(module, resource));
  }
  FreeLibrary(module);
  return text;
}

TEST(Manifest, AsksToRunAsInvokerOnEverySystemSinceVista) {
  std::string text = ManifestText();
  ASSERT_FALSE(text.empty()) << "no manifest resource in vakto.exe";
  std::printf("%s\n", text.c_str());
  EXPECT_NE(text.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
            std::string::npos);
  for (const wchar_t* id : kSupportedOs) {
    EXPECT_NE(text.find("<supportedOS Id=\"" + Narrow(id) + "\"/>"), std::string::npos)
        << Narrow(id);
  }
}

// A manifest the loader cannot parse stops the program from starting at all; this one must
// make an activation context whose run level and systems are those above.
TEST(Manifest, MakesAnActivationContext) {
  std::wstring path = ToolPath();
  ACTCTXW request = {};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = path.c_str();
  request.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE context = CreateActCtxW(&request);
  ASSERT_NE(context, INVALID_HANDLE_VALUE) << "error " << GetLastError();

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
  SIZE_T written = 0;
  ASSERT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level,
                           sizeof level, &written));
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(level.UiAccess, 0u);

  // Only the count: the element layout grew over the years and differs between headers.
  alignas(8) char buffer[512] = {};
  ASSERT_TRUE(QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, buffer,
                           sizeof buffer, &written));
  DWORD count = 0;
  std::memcpy(&count, buffer, sizeof count);
  EXPECT_EQ(count, std::size(kSupportedOs));
  ReleaseActCtx(context);
}

}  // namespace
