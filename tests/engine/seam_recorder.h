#pragma once
// Records the calls the engine makes into the machine, display, sound and
// storage modules, in place of those modules, as one line of text:
// "name(arg,arg) name(arg)". Test-only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

inline std::vector<std::string> &seam_calls() {
    static std::vector<std::string> calls;
    return calls;
}

inline std::string seam_arg(const char *text) {
    return text ? std::string(text) : std::string("null");
}
template <typename T> std::string seam_arg(T value) {
    return std::to_string(value);
}

template <typename... Args> void seam_record(const char *name, Args... args) {
    std::string call = name;
    call += '(';
    bool first = true;
    ((call += (first ? "" : ","), call += seam_arg(args), first = false), ...);
    call += ')';
    seam_calls().push_back(call);
}

// The calls made since the last take, and the log emptied.
inline std::string seam_take() {
    std::string line;
    for (const std::string &call : seam_calls()) {
        if (!line.empty()) line += ' ';
        line += call;
    }
    seam_calls().clear();
    return line;
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pc98-test-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &path() const { return path_; }
    // path/relative, with its folders created, holding `bytes` bytes of text
    // (or of zeros, sparse, when text is empty).
    std::string file(const std::string &relative, uintmax_t bytes = 0, const std::string &text = {}) const {
        const std::filesystem::path p = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(p.parent_path());
        FILE *f = std::fopen(p.c_str(), "wb");
        if (f) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        if (bytes > text.size()) std::filesystem::resize_file(p, bytes);
        return p.string();
    }

  private:
    std::string path_;
};
