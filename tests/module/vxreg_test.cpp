// vxreg and activation from other processes: register with the tool, create
// the filter from a client that links nothing of it, unregister; two
// registrations at once and one killed part-way; bad input.
#include <sys/stat.h>
#include <time.h>

#include <fstream>

#include "tests/module/module_fixture.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An unopenable file gives an empty string rather than an error, so a comparison with earlier
// contents fails if the file has vanished. Binary mode keeps the bytes exact.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Adds only a way to run the tool; the temporary directory, the registry path and the in-process
// module come from the base fixture, which lets a test change the store from inside and look at it
// from outside, or the reverse.
class VxregTest : public ModuleTest {
 protected:
  // The program's own path goes first and the arguments follow unchanged, so global options such
  // as --registry can precede the subcommand. The result is returned unchecked because many
  // callers expect a failure.
  ProgramResult Vxreg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {VX_VXREG};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all);
  }
};

TEST_F(VxregTest, RegisteredFilterIsCreatedByAnotherProcessUntilUnregistered) {
  const std::string media = dir() + "/clip.avi";
  // Makes one second of video at 10 frames a second, so 10 frames. The single quotes keep a path
  // with spaces as one shell argument.
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=10 "
      "-c:v mpeg4 '" +
      media + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  ProgramResult reg = Vxreg({"register", VX_FILTER_MODULE});
  ASSERT_EQ(reg.exitCode, 0) << reg.output;
  EXPECT_TRUE(Contains(reg.output, "S_OK")) << reg.output;

  ProgramResult client = RunProgram({VX_ACTIVATION_CLIENT, media});
  // The client returns 0 even when a step fails, so this only shows that it ran to its end; the
  // result of each step is in the printed lines checked below.
  ASSERT_EQ(client.exitCode, 0) << client.output;
  EXPECT_TRUE(Contains(client.output, "create 0x00000000\n")) << client.output;
  EXPECT_TRUE(Contains(client.output, "query 0x00000000\n")) << client.output;
  EXPECT_TRUE(Contains(client.output, "same-class 1\n")) << client.output;
  EXPECT_TRUE(Contains(client.output, "load 0x00000000\n")) << client.output;
  // Both lines are matched as one string, so same-file must directly follow a successful curfile.
  EXPECT_TRUE(Contains(client.output, "curfile 0x00000000\nsame-file 1\n")) << client.output;
  EXPECT_TRUE(Contains(client.output, "modules-loaded 1\n")) << client.output;
  // The client counts again after its interface pointers have left scope and CoFreeUnusedLibraries
  // has run; a reference still held on the filter would show here as 1.
  EXPECT_TRUE(Contains(client.output, "modules-after-free 0\n"))
      << "unloaded once the filter was released\n"
      << client.output;

  ProgramResult list = Vxreg({"list", "--json"});
  ASSERT_EQ(list.exitCode, 0) << list.output;
  EXPECT_TRUE(Contains(list.output, "\"merit\": \"0x00200000\"")) << list.output;
  EXPECT_TRUE(Contains(list.output, "\"clsid\": \"{3AA3A577-B842-46DC-A554-EA2D630592FF}\""))
      << list.output;
  EXPECT_TRUE(Contains(list.output, "\"module\": \"" + ModulePath() + "\"")) << list.output;

  ProgramResult exported =
      Vxreg({"export", "HKEY_CLASSES_ROOT\\CLSID\\{3AA3A577-B842-46DC-A554-EA2D630592FF}"});
  ASSERT_EQ(exported.exitCode, 0) << exported.output;
  const std::string expected =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{3AA3A577-B842-46DC-A554-EA2D630592FF}]\n"
      "@=\"Vexamo MFT Wrapper (SourceReader)\"\n\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{3AA3A577-B842-46DC-A554-EA2D630592FF}\\InprocServer32]\n"
      "@=\"" +
      ModulePath() +
      "\"\n"
      "\"ThreadingModel\"=\"Both\"\n";
  // The whole text is compared, not parts of it, so the order of keys and values, the blank lines
  // and the final newline are all fixed by this test.
  EXPECT_EQ(exported.output, expected);

  ProgramResult unreg = Vxreg({"unregister", VX_FILTER_MODULE});
  ASSERT_EQ(unreg.exitCode, 0) << unreg.output;
  // Without a media argument the client skips the load steps, and a failed create skips the rest
  // too, so the create line is the one to check. Its exit code would be 0 either way.
  client = RunProgram({VX_ACTIVATION_CLIENT});
  EXPECT_TRUE(Contains(client.output, "create 0x80040154\n")) << "REGDB_E_CLASSNOTREG expected\n"
                                                              << client.output;
  list = Vxreg({"list"});
  // An empty registry is a normal answer to list, not an error.
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_TRUE(Contains(list.output, "no filters registered")) << list.output;
}

// Starts vxreg register without waiting for it.
pid_t StartRegister() {
  // Returns in the parent while the child is still running, so the caller has to reap the pid with
  // waitpid.
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    // Standard output and error are discarded so that the child's messages do not mix with the
    // test's own output.
    dup2(null, 1);
    dup2(null, 2);
    execl(VX_VXREG, VX_VXREG, "register", VX_FILTER_MODULE, static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and the stdio buffers copied from
    // the test process, which would otherwise be flushed twice; 127 then shows up as a failed
    // registration.
    _exit(127);
  }
  return pid;
}

TEST_F(VxregTest, ConcurrentAndKilledRegistrationsLeaveAConsistentStore) {
  const pid_t first = StartRegister();
  // Started before the first is waited for, so that the two can overlap; waiting in between would
  // make them run one after the other.
  const pid_t second = StartRegister();
  for (pid_t pid : {first, second}) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WIFEXITED comes first because the exit status means something only for a process that ended
    // by itself, not for one ended by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  ProgramResult list = Vxreg({"list"});
  EXPECT_EQ(list.exitCode, 0) << list.output;
  // Removes the registration so that the first kill below meets a store without the filter. Later
  // rounds start from the full registration the previous round ended with.
  ASSERT_EQ(module().DllUnregisterServer(), S_OK);

  // Kill registrations at a spread of moments: whenever the signal lands,
  // the store must stay readable and take a full registration afterwards.
  for (long delayUs : {0L, 2000L, 5000L, 10000L, 20000L}) {
    SCOPED_TRACE(delayUs);
    const pid_t victim = StartRegister();
    // Microseconds to nanoseconds: 20000 becomes 20,000,000, well below the 1,000,000,000 that
    // tv_nsec must not reach. A delay of a second or more would have to use the seconds field.
    const timespec pause{0, delayUs * 1000};
    nanosleep(&pause, nullptr);
    // The child may already have finished. Until waitpid reaps it the pid stays reserved, so the
    // signal cannot reach another process.
    kill(victim, SIGKILL);
    int status = 0;
    // The status is not examined, since being killed and finishing in time are both valid
    // outcomes.
    ASSERT_EQ(waitpid(victim, &status, 0), victim);

    list = Vxreg({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    ProgramResult exported = Vxreg({"export"});
    EXPECT_EQ(exported.exitCode, 0) << exported.output;
    ProgramResult reg = Vxreg({"register", VX_FILTER_MODULE});
    EXPECT_EQ(reg.exitCode, 0) << reg.output;
    std::u16string model;
    // Read through the registry functions in the test process, so the value written by the other
    // process is checked without relying on the tool's own output.
    EXPECT_EQ(GetStringValue(kClassKey + u"\\InprocServer32", u"ThreadingModel", &model),
              ERROR_SUCCESS);
    EXPECT_EQ(model, u"Both");
  }
}

TEST_F(VxregTest, BadInputIsNamedAndTouchesNothing) {
  const std::string text = dir() + "/notes.ax";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // tool opens it.
  std::ofstream(text) << "not a module\n";
  // In this table 1 goes with a bad command line or an unreadable import file, 2 with a module
  // file that cannot be used, and 4 with a key that does not exist. The message need only be part
  // of the output.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {"missing module", {"register", dir() + "/missing.ax"}, 2, "does not exist"},
      {"a text file", {"register", text}, 2, "is not a loadable module"},
      {"a directory", {"unregister", dir()}, 2, "is not a file"},
      {"a module without the export",
       {"register", VX_TEST_COM_MODULE},
       2,
       "has no DllRegisterServer entry point"},
      {"no subcommand", {}, 1, "--help"},
      {"unknown option", {"list", "--colour"}, 1, "--colour"},
      {"missing key",
       {"export", "CLSID\\{nothing}"},
       4,
       "there is no key 'HKEY_CLASSES_ROOT\\CLSID\\{nothing}' in the registry"},
      {"not a command", {"frob"}, 1, "'frob' is not a command; the commands are register"},
      {"a .reg file that is not there", {"import", dir() + "/missing.reg"}, 1, "cannot read"},
      {"--registry and --system",
       {"--system", "--registry", path(), "list"},
       1,
       "vxreg: --registry and --system cannot be given together; give one\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramResult r = Vxreg(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_TRUE(Contains(r.output, c.message)) << r.output;
  }
  // Checked once after the loop: had any of the cases created the file, it would still be there.
  EXPECT_NE(access(path().c_str(), F_OK), 0) << "a failed command created the registry";

  // A corrupt registry: the module's own code and sentence, the file kept.
  const std::string garbage(4096, 'x');
  { std::ofstream(path(), std::ios::binary) << garbage; }
  for (const char* command : {"register", "unregister"}) {
    ProgramResult r = Vxreg({command, VX_FILTER_MODULE});
    // Here the module loads and its own registration call fails, which gives 3; list below takes
    // no module and reports the same damaged file with 4.
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_TRUE(Contains(r.output, "0x800703f7 ERROR_REGISTRY_CORRUPT")) << r.output;
  }
  ProgramResult r = Vxreg({"list"});
  EXPECT_EQ(r.exitCode, 4) << r.output;
  EXPECT_EQ(ReadFile(path()), garbage);

  // An unwritable one, for a user who may not write it.
  std::remove(path().c_str());
  // The damaged file is gone, so this builds a valid registry for the permission checks.
  ASSERT_EQ(module().DllRegisterServer(), S_OK);
  const std::string before = ReadFile(path());
  // Mode 0755 lets another user enter the directory and read, but not create or replace files in
  // it; 0444 on the registry then refuses writing to the file itself.
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path().c_str(), 0444), 0);
  const std::string registryArg = path();
  // Each check reports by its own return number: 1 for the wrong exit code, 2 for the wrong
  // message, 3 if reading the registry fails as well.
  const int status = RunUnprivileged([&] {
    ProgramResult denied =
        RunProgram({VX_VXREG, "--registry", registryArg, "unregister", VX_FILTER_MODULE});
    if (denied.exitCode != 3) return 1;
    if (!Contains(denied.output, "0x80070005 E_ACCESSDENIED")) return 2;
    ProgramResult listed = RunProgram({VX_VXREG, "--registry", registryArg, "list"});
    // The && binds tighter than the conditional, so 0 is returned only if both checks hold.
    return listed.exitCode == 0 && Contains(listed.output, "Vexamo MFT Wrapper") ? 0 : 3;
  });
  EXPECT_EQ(status, 0) << "the failing check's number (100: could not drop root)";
  EXPECT_EQ(ReadFile(path()), before);
}

// Export, then import into another store: the same text comes back, and the
// filter is registered there. A mistake anywhere in a file imports nothing
// and names its line.
TEST_F(VxregTest, ImportReadsBackWhatExportWrote) {
  ASSERT_EQ(Vxreg({"register", VX_FILTER_MODULE}).exitCode, 0);
  const ProgramResult exported = Vxreg({"export"});
  ASSERT_EQ(exported.exitCode, 0) << exported.output;
  const std::string reg = dir() + "/all.reg";
  std::ofstream(reg, std::ios::binary) << exported.output;

  const std::string other = dir() + "/other.db";
  const ProgramResult imported = Vxreg({"--registry", other, "import", reg});
  ASSERT_EQ(imported.exitCode, 0) << imported.output;
  // The two exports can be equal only if import keeps every key and value and export writes them
  // in a repeatable order.
  EXPECT_EQ(Vxreg({"--registry", other, "export"}).output, exported.output);
  EXPECT_TRUE(
      Contains(Vxreg({"--registry", other, "list"}).output, "Vexamo MFT Wrapper (SourceReader)"));

  const struct {
    const char* text;
    const char* message;
  } kBad[] = {
      {"REGEDIT5\n", "bad.reg:1: not registry text"},
      {"Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\A]\n\"x\"=dword:zz\n",
       "bad.reg:4: 'dword:zz' is not dword:XXXXXXXX"},
      {"Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n",
       "bad.reg:3: 'HKEY_LOCAL_MACHINE\\A' is not below HKEY_CLASSES_ROOT"},
      {"Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\A]\n@=\"x\n",
       "bad.reg:4: a string without its closing quote"},
  };
  const std::string bad = dir() + "/bad.reg";
  const std::string fresh = dir() + "/fresh.db";
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.text);
    std::ofstream(bad, std::ios::binary) << c.text;
    // One target path serves all rounds because each failed import must leave it absent.
    const ProgramResult r = Vxreg({"--registry", fresh, "import", bad});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, dir() + "/" + c.message)) << r.output;
    EXPECT_TRUE(Contains(r.output, "nothing was imported")) << r.output;
    EXPECT_NE(access(fresh.c_str(), F_OK), 0) << "a failed import wrote the registry";
  }
}

// --system is the machine-wide registry (VX_SYSTEM_REGISTRY here, never the
// machine's own), made readable by every user.
TEST_F(VxregTest, SystemScopeIsTheMachineWideRegistry) {
  const std::string machine = dir() + "/machine/vx/registry.db";
  // Set in the test process and inherited by the programs it starts. The directories in this path
  // are not made here, so registering has to create them.
  setenv("VX_SYSTEM_REGISTRY", machine.c_str(), 1);
  const ProgramResult r = Vxreg({"--system", "register", VX_FILTER_MODULE});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  struct stat st {};
  ASSERT_EQ(stat((dir() + "/machine/vx").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may write, and
  // everyone may list and enter.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(Contains(Vxreg({"--system", "list"}).output, "Vexamo MFT Wrapper (SourceReader)"));
  // The user's own registry (VX_REGISTRY) did not get it.
  EXPECT_TRUE(Contains(Vxreg({"list"}).output, "no filters registered"));
  unsetenv("VX_SYSTEM_REGISTRY");
}

TEST_F(VxregTest, HelpTeachesAndVersionNamesTheModule) {
  ProgramResult help = Vxreg({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* part :
       {"register", "unregister", "list", "export", "import", "--system", "--registry", "--json",
        "--version", "EXAMPLES", "EXIT CODES", "VX_REGISTRY"}) {
    EXPECT_TRUE(Contains(help.output, part)) << part << "\n" << help.output;
  }
  ProgramResult version = Vxreg({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The version is written out here, so a change of the module's version has to be made in this
  // line too.
  EXPECT_TRUE(Contains(version.output, "1.0.0.4310")) << version.output;
}

}  // namespace
