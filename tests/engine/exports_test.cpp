// The built shared library as a host meets it: loaded with dlopen, entry
// points resolved by name, and nothing else visible. Also the headless host.
#include "engine/exports.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "engine/core_descriptor.h"
#include "engine/option_table.h"

namespace {

const std::set<std::string> exported_names = {"qm_android_engine_plugin_v1", "qm_pc98_emulator_core",
                                              "qm_pc98_runtime_version", "qm_pc98_options_schema_json",
                                              "qm_pc98_inspect_game"};

class Library : public ::testing::Test {
  protected:
    void SetUp() override {
        handle = dlopen(PC98_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle) dlclose(handle);
    }
    template <typename Fn> Fn symbol(const char *name) { return reinterpret_cast<Fn>(dlsym(handle, name)); }
    void *handle = nullptr;
};

TEST_F(Library, ResolvesTheEntryPoints) {
    for (const std::string &name : exported_names)
        EXPECT_NE(dlsym(handle, name.c_str()), nullptr) << name;
    // Internal functions stay hidden, however useful they look.
    for (const char *hidden : {"core_descriptor", "options_schema_json", "session_create",
                               "_Z15core_descriptorv", "_Z19options_schema_jsonPcj", "media_bay_table"})
        EXPECT_EQ(dlsym(handle, hidden), nullptr) << hidden;

    auto core = symbol<const CoreDescriptor *(*)()>("qm_pc98_emulator_core");
    auto version = symbol<const char *(*)()>("qm_pc98_runtime_version");
    auto schema = symbol<uint32_t (*)(char *, uint32_t)>("qm_pc98_options_schema_json");
    ASSERT_TRUE(core && version && schema);
    const CoreDescriptor *d = core();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, core());
    EXPECT_STREQ(d->core_id, "pc98");
    EXPECT_STREQ(d->version_text, version());
    EXPECT_STREQ(version(), "Tovrik-7c0d4e92 (VADU98 v1)");
    EXPECT_EQ(d->media_bay_count, 13u);
    EXPECT_STREQ(d->media_bays[8].id, "cd0"); // filled by the library's start-up
    EXPECT_EQ(d->firmware_count, 11u);
    EXPECT_EQ(d->option_count, 83u);

    // The library's copy of the schema is the one the static archive builds, through slot 0 too.
    const uint32_t length = schema(nullptr, 0);
    std::string text(length + 1, 'x');
    EXPECT_EQ(schema(text.data(), length + 1), length);
    text.resize(length);
    EXPECT_EQ(text, options_schema_text());
    EXPECT_EQ(d->options_schema_json(nullptr, 0), length);
}

std::string run(const std::string &command, int &status) {
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

TEST(SharedLibrary, DynamicSymbolsAreExactlyTheEntryPoints) {
    int status = 0;
    run("command -v nm >/dev/null 2>&1", status);
    if (status != 0) GTEST_SKIP() << "nm is not installed";
    std::istringstream lines(run(std::string("nm -D --defined-only '") + PC98_LIBRARY_PATH + "'", status));
    ASSERT_EQ(status, 0);
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        const size_t name_at = line.rfind(' ');
        if (!line.empty()) names.insert(line.substr(name_at + 1));
    }
    EXPECT_EQ(names, exported_names);
}

std::string host_command(const std::string &arguments) {
    return std::string("'") + PC98HOST_PATH + "' " + arguments + " 2>&1";
}

TEST(HeadlessHost, InfoPrintsTheDescriptor) {
    int status = -1;
    const std::string out = run(host_command("--lib '" PC98_LIBRARY_PATH "' info"), status);
    EXPECT_EQ(status, 0) << out;
    for (const char *expected : {"core id      pc98\n", "name         NEC PC-98 (Tovrik)\n",
                                 "version      Tovrik-7c0d4e92 (VADU98 v1)\n", "fps          56.4\n",
                                 "aspect       1.33333\n", "media bays (13)\n", "firmware files (11)\n",
                                 "options (83): 40 bool, 19 enum (122 choices), 17 int, 7 string\n",
                                 "  scsi3  scsi_hdd fixed", "  2608_rim.wav  audio", ", 83 option objects"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\nin:\n" << out;
}

TEST(HeadlessHost, SchemaCommandPrintsTheSchema) {
    int status = -1;
    const std::string out = run(host_command("schema"), status); // default library path
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, options_schema_text() + "\n");
}

TEST(HeadlessHost, FailsClearly) {
    const struct {
        const char *arguments;
        int status;
        const char *message;
    } cases[] = {
        {"--lib /nonexistent/libpc98.so info", 1, "pc98host: cannot load /nonexistent/libpc98.so"},
        {"--lib " PC98_SOURCE_DIR "/README.md info", 1,
         "pc98host: cannot load " PC98_SOURCE_DIR "/README.md"},
        {"bogus", 2, "pc98host: unknown command bogus"},
        {"--frobnicate info", 2, "pc98host: unknown option --frobnicate"},
        {"info --lib", 2, "pc98host: --lib needs a path"},
        {"info schema", 2, "pc98host: unexpected argument schema"},
        {"", 2, "usage: pc98host"},
        {"--help", 0, "usage: pc98host [--lib PATH] COMMAND"},
    };
    for (const auto &c : cases) {
        int status = -1;
        const std::string out = run(host_command(c.arguments), status);
        EXPECT_EQ(status, c.status) << c.arguments;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.arguments << ":\n" << out;
    }
}

} // namespace
