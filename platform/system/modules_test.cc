/*
 * Runs the module functions against small probe libraries in the build folder. Copies of probemod
 * lie in bin and in lib/probe, and probeonly is expected in lib/probe alone; the exported
 * ProbePlace tells which copy was loaded, so a test can see which folder won. The fixture sets
 * lib/probe as the DLL directory before each test and removes it afterwards, since that setting is
 * process-wide. Tests free the modules they load, because a reference left over would keep a
 * module present for later tests.
 */
#include "platform/system/modules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/system/last_error.h"
#include "platform/system/path_text.h"

namespace {

typedef const char* (*ProbePlaceFn)();
typedef HMODULE (*ProbeLoadFn)(LPCWSTR name);

// Has to be an absolute path for the tests that load by full name: with the default ".",
// "./lib/probe/PROBEMOD.DLL" counts as a relative folder and is refused.
std::string BuildDir() {
  const char* build = std::getenv("XPS_BUILD_DIR");
  return build ? build : ".";
}

std::u16string Wide(const std::string& text) { return WidePath(text); }

// Which copy of the probe module a handle is ("" when none).
std::string PlaceOf(HMODULE module) {
  // A null module makes GetProcAddress return null, so a failed load gives "" here.
  auto place = reinterpret_cast<ProbePlaceFn>(GetProcAddress(module, "ProbePlace"));
  return place ? place() : "";
}

class Modules : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SetDllDirectoryW(Wide(BuildDir() + "/lib/probe").c_str())); }
  void TearDown() override { SetDllDirectoryW(nullptr); }
};

TEST_F(Modules, NamesMapToSharedObjectsFoundBesideTheCallerThenInTheDllDirectory) {
  struct Case {
    std::u16string name;
    const char* place;  // "" : not loaded
    DWORD error;
  };
  const std::u16string probe = Wide(BuildDir() + "/lib/probe");
  // The first four names exist in both folders, and "beside" shows that the caller's folder comes
  // first. An absolute name skips that search and gets the other copy.
  const Case cases[] = {
      {u"PROBEMOD.DLL", "beside", 0},
      {u"ProbeMod.Dll", "beside", 0},
      {u"probemod", "beside", 0},
      {u"probemod.drv", "beside", 0},
      {u"PROBEONLY.DLL", "directory-only", 0},
      {probe + u"/PROBEMOD.DLL", "directory", 0},
      {u"MISSING.DLL", "", ERROR_MOD_NOT_FOUND},
      {probe + u"/MISSING.DLL", "", ERROR_MOD_NOT_FOUND},
      {u"probe/probemod.dll", "", ERROR_INVALID_PARAMETER},
      {u"..\\bin\\probemod.dll", "", ERROR_INVALID_PARAMETER},
      {probe + u"/../probe/probemod.dll", "", ERROR_INVALID_PARAMETER},
      {u"..", "", ERROR_INVALID_PARAMETER},
      {u"", "", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NarrowPath(c.name.c_str()));
    SetLastError(0);
    HMODULE module = LoadLibraryW(c.name.c_str());
    // Read before PlaceOf, which sets ERROR_INVALID_HANDLE itself when the module is null.
    DWORD error = GetLastError();
    EXPECT_EQ(PlaceOf(module), c.place);
    if (module) {
      EXPECT_TRUE(FreeLibrary(module));
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Modules, DllDirectoryCanBeRemoved) {
  ASSERT_TRUE(SetDllDirectoryW(u""));
  EXPECT_EQ(LoadLibraryW(u"PROBEONLY.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Modules, LookupStartsBesideTheLibraryThatCalls) {
  ASSERT_TRUE(SetDllDirectoryW(nullptr));
  // The same library is loaded from two folders. From bin, probeonly.so is not beside it and no
  // DLL directory is set, so the inner load fails; from lib/probe it is a neighbour.
  const std::u16string paths[] = {Wide(BuildDir() + "/bin/probemod.so"), Wide(BuildDir() + "/lib/probe/probemod.so")};
  const char* expected[] = {"", "directory-only"};
  for (int i = 0; i < 2; ++i) {
    HMODULE caller = LoadLibraryW(paths[i].c_str());
    ASSERT_NE(caller, nullptr);
    auto load = reinterpret_cast<ProbeLoadFn>(GetProcAddress(caller, "ProbeLoad"));
    ASSERT_NE(load, nullptr);
    // The call goes through the probe library, so its folder counts and not that of the test
    // program.
    HMODULE loaded = load(u"PROBEONLY.DLL");
    EXPECT_EQ(PlaceOf(loaded), expected[i]);
    if (loaded) FreeLibrary(loaded);
    FreeLibrary(caller);
  }
}

TEST_F(Modules, ProcAddressAndFileName) {
  HMODULE module = LoadLibraryW(u"PROBEMOD.DLL");
  ASSERT_NE(module, nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(nullptr, "ProbePlace"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  const std::u16string expected = Wide(BuildDir() + "/bin/probemod.so");
  WCHAR path[4096];
  DWORD n = GetModuleFileNameW(module, path, 4096);
  EXPECT_EQ(std::u16string(path, n), expected);
  EXPECT_EQ(n, expected.size());

  // Too small: cut, terminated, the buffer size returned.
  WCHAR small[8];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(module, small, 8), 8u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Size 8 leaves room for 7 characters and the terminator.
  EXPECT_EQ(std::u16string(small), expected.substr(0, 7));

  n = GetModuleFileNameW(nullptr, path, 4096);
  std::u16string executable(path, n);
  EXPECT_EQ(executable.substr(executable.rfind(u'/') + 1), u"platform_test");
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST_F(Modules, HandleFromAddressCountsReferencesAsAsked) {
  HMODULE module = LoadLibraryW(u"PROBEONLY.DLL");
  ASSERT_NE(module, nullptr);
  auto place = reinterpret_cast<ProbePlaceFn>(GetProcAddress(module, "ProbePlace"));
  // With the FROM_ADDRESS flag the parameter is an address, not text, so the code of ProbePlace
  // serves.
  LPCWSTR inside = reinterpret_cast<LPCWSTR>(place);

  HMODULE found = nullptr;
  // UNCHANGED_REFCOUNT leaves the count at one, so this handle needs no FreeLibrary.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 inside, &found));
  EXPECT_EQ(found, module);
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, inside, &found));
  EXPECT_EQ(found, module);
  // Two references now: the first FreeLibrary keeps the module loaded.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 inside, &found));
  // Drops the last reference and unloads the module, so the lookup below finds no owner for the
  // address and resets found to null.
  EXPECT_TRUE(FreeLibrary(module));
  SetLastError(0);
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, inside, &found));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(found, nullptr);

  // The executable answers for its own addresses; names are not supported.
  static int local = 0;
  // A static variable lies in the executable's own data; one on the stack would belong to no
  // module.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&local), &found));
  WCHAR path[4096];
  DWORD n = GetModuleFileNameW(found, path, 4096);
  EXPECT_EQ(std::u16string(path, n).substr(std::u16string(path, n).rfind(u'/') + 1), u"platform_test");
  EXPECT_FALSE(GetModuleHandleExW(0, u"probeonly", &found));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace

namespace {

TEST_F(Modules, StringResources) {
  // Loaded by full path, so neither search folder plays a part.
  HMODULE module = LoadLibraryW(Wide(BuildDir() + "/bin/probemod.so").c_str());
  ASSERT_NE(module, nullptr);
  struct Case {
    UINT id;
    int size;
    int length;
    std::u16string text;
    DWORD error;
  };
  // The length excludes the terminator, so size 1 gives 0 without an error. Size 0 is refused
  // before the buffer is touched, and the "?" stays.
  const Case cases[] = {
      {1, 200, 3, u"one", 0},
      {2, 200, 4, u"M\u00e4rz", 0},
      {2, 3, 2, u"M\u00e4", 0},  // cut to the buffer, terminated
      {2, 1, 0, u"", 0},
      {3, 200, 0, u"", 0},  // an empty string
      {9, 200, 0, u"", ERROR_RESOURCE_NAME_NOT_FOUND},
      {1, 0, 0, u"?", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    WCHAR buffer[200] = {u'?', 0};
    // Cleared first, because 0 is returned both for an empty string and on failure, and only the
    // error tells them apart.
    SetLastError(0);
    EXPECT_EQ(LoadStringW(module, c.id, buffer, c.size), c.length);
    EXPECT_EQ(std::u16string(buffer), c.text);
    EXPECT_EQ(GetLastError(), c.error);
  }
  WCHAR buffer[8];
  EXPECT_EQ(LoadStringW(nullptr, 1, buffer, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  FreeLibrary(module);
  // A module without a table.
  HMODULE none = LoadLibraryW(Wide(BuildDir() + "/lib/libxpsplatform.so").c_str());
  // Where this library cannot be loaded, the check is skipped and not failed.
  if (none) {
    EXPECT_EQ(LoadStringW(none, 1, buffer, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
    FreeLibrary(none);
  }
}

}  // namespace
