#pragma once
// What an output path of pc98host can name, made in a test's own folder and
// checked after a command, and pc98host run as a child under a file-size
// limit or stopped by a signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

// An existing file with content, a FIFO (a reader held open, so that a
// writer never waits) and a character device node like /dev/null (left out
// where mknod is not permitted).
class OutputTargets {
  public:
    static constexpr const char *kContent = "the user's own file\n";

    explicit OutputTargets(const std::string &folder) {
        file_ = folder + "/existing.out";
        std::ofstream(file_, std::ios::binary) << kContent;
        ::chmod(file_.c_str(), 0640);
        fifo_ = folder + "/fifo.out";
        if (::mkfifo(fifo_.c_str(), 0600) == 0) reader_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        device_ = folder + "/null.out";
        if (::mknod(device_.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device_.clear();
    }
    ~OutputTargets() {
        if (reader_ >= 0) ::close(reader_);
    }
    OutputTargets(const OutputTargets &) = delete;
    OutputTargets &operator=(const OutputTargets &) = delete;

    // The file, the FIFO and, where it could be made, the device node.
    std::vector<std::string> paths() const {
        std::vector<std::string> all{file_, fifo_};
        if (!device_.empty()) all.push_back(device_);
        return all;
    }
    bool has_device() const { return !device_.empty(); }
    const std::string &file() const { return file_; }
    const std::string &fifo() const { return fifo_; }

    // Empty when every target is what it was, else what changed. The FIFO
    // is drained on the way.
    std::string changes() {
        std::string changed;
        std::ifstream in(file_, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        struct stat st {};
        if (content != kContent || ::stat(file_.c_str(), &st) != 0 || (st.st_mode & 07777) != 0640)
            changed += "the file changed; ";
        if (::lstat(fifo_.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) changed += "the FIFO is gone; ";
        if (!device_.empty() && (::lstat(device_.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) ||
                                 st.st_rdev != makedev(1, 3)))
            changed += "the device node is gone; ";
        fifo_bytes();
        return changed;
    }
    // What the FIFO received since it was last read.
    std::string fifo_bytes() {
        std::string bytes;
        char buffer[4096];
        for (ssize_t n; reader_ >= 0 && (n = ::read(reader_, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, size_t(n));
        return bytes;
    }

  private:
    std::string file_, fifo_, device_;
    int reader_ = -1;
};

// What a descriptor holds from its own offset on, read through it: what a
// caller that handed an output as /dev/fd/N or /proc/self/fd/N gets back.
inline std::string read_through(int fd) {
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, size_t(n));
    return bytes;
}

// The files of `folder` whose names hold `part`, by their sizes together.
inline uintmax_t bytes_named(const std::filesystem::path &folder, const std::string &part) {
    uintmax_t total = 0;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().find(part) != std::string::npos) {
            const uintmax_t size = entry.file_size(ec);
            if (!ec) total += size;
        }
    return total;
}

// pc98host with `arguments`, as a child: under a file-size limit of
// `file_limit` bytes (0: none), or stopped with `stop_signal` once the files
// of `folder` named with `grown` hold more than `grown_size` bytes. SIGXFSZ
// and SIGPIPE reach it as they would from a shell: whatever pc98host does
// not handle itself ends it. With `tmp`, that is its TMPDIR; `while_running`
// is called once it has started. Its exit status (1000 + the signal when
// one ended it), its standard error in `err`.
inline int run_host_child(const std::vector<std::string> &arguments, std::string *err = nullptr,
                          rlim_t file_limit = 0, int stop_signal = 0, const std::filesystem::path &folder = {},
                          const std::string &grown = {}, uintmax_t grown_size = 0,
                          const std::filesystem::path &tmp = {}, const std::function<void()> &while_running = {}) {
    char err_path[] = "/tmp/pc98-host-err-XXXXXX";
    const int err_fd = ::mkstemp(err_path);
    if (err_fd < 0) return -1;
    ::unlink(err_path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        if (file_limit) {
            const struct rlimit limit = {file_limit, file_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (!tmp.empty()) ::setenv("TMPDIR", tmp.c_str(), 1);
        ::dup2(err_fd, 2);
        if (!std::freopen("/dev/null", "w", stdout)) ::_exit(126);
        std::vector<char *> argv{const_cast<char *>(PC98HOST_PATH)};
        for (const std::string &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(PC98HOST_PATH, argv.data());
        ::_exit(127);
    }
    int raw = -1;
    bool reaped = pid <= 0;
    if (!reaped && while_running) while_running();
    if (!reaped && stop_signal) {
        for (int wait = 0; wait < 3000 && bytes_named(folder, grown) <= grown_size && !reaped; ++wait) {
            reaped = ::waitpid(pid, &raw, WNOHANG) == pid;
            if (!reaped) ::usleep(10000);
        }
        if (!reaped) ::kill(pid, stop_signal);
    }
    if (!reaped && ::waitpid(pid, &raw, 0) != pid) raw = -1;
    if (err) {
        err->clear();
        char buffer[4096];
        ::lseek(err_fd, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(err_fd, buffer, sizeof buffer)) > 0;)
            err->append(buffer, size_t(n));
    }
    ::close(err_fd);
    if (pid <= 0 || raw == -1) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
}
