/*
 * Gives tests their surroundings: temporary folders, loop devices, child processes, whole-file
 * reads and writes, and parsing of tab-separated output. Most outside tools go through run, which
 * finds the program, starts it with three pipes, moves its input and output in one poll loop and
 * then collects its exit status. LoopDevice is built on run, and the folder and the loop device
 * are released by their destructors. File helpers report failure through their return value.
 */
#include "kx/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace kx::test {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kx-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer,
    // which then holds the real path. Without a folder no test can go on, hence the abort.
    if (!mkdtemp(buf.data()))
        std::abort();
    m_path = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

namespace {

std::string findProgram(const std::string& name)
{
    // A name with a slash is taken as a path and not searched for.
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The system folders come after PATH, so PATH wins, yet tools in sbin are found even when a
    // user's PATH lacks them.
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find(':', start);
        const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

// Does one read per call, up to 64 KiB. End of file or a real error clears open; an interrupted or
// empty-handed read leaves it set, so the poll loop in run comes back.
void drain(int fd, std::string& into, bool& open)
{
    char buf[65536];
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r > 0)
        into.append(buf, static_cast<size_t>(r));
    else if (r == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}

}  // namespace

bool haveTool(const std::string& name)
{
    return !findProgram(name).empty();
}

LoopDevice::LoopDevice(const std::string& image, const std::vector<std::string>& options)
{
    // Without root or losetup the path stays empty, and the destructor then has nothing to detach.
    if (getuid() != 0 || !haveTool("losetup"))
        return;
    std::vector<std::string> argv = {"losetup", "-f", "--show"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image);
    const RunResult r = run(argv);
    // losetup --show prints the device it chose; the text up to the newline is the path.
    if (r.status == 0 && !r.out.empty())
        m_path = r.out.substr(0, r.out.find('\n'));
}

LoopDevice::~LoopDevice()
{
    if (!m_path.empty())
        run({"losetup", "-d", m_path});
}

std::string builtTool(const std::string& name)
{
    const char* dir = std::getenv("KESTRIX_TOOLS_DIR");
    // A non-empty environment variable overrides the folder compiled in.
    return std::string(dir && *dir ? dir : KX_TOOLS_DIR) + "/" + name;
}

RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& stdinText)
{
    RunResult result;
    if (argv.empty())
        return result;
    const std::string program = findProgram(argv[0]);
    if (program.empty()) {
        result.err = "not found: " + argv[0];
        return result;
    }
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe(outPipe) || pipe(errPipe) || pipe(inPipe))
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The closes follow the dup2 calls, which need these descriptors. If the child kept its copy
    // of inPipe[1], it would never see the end of its own input.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]})
        posix_spawn_file_actions_addclose(&actions, fd);

    std::vector<std::string> envStrings;
    // A variable given here replaces the one the test runs with.
    const auto given = [&env](const char* var) {
        // For "PATH=/bin" the name is "PATH", and the comparison includes the equals sign, so an
        // extra "PATHX=1" does not replace it.
        const std::string name(var, std::strcspn(var, "="));
        for (const std::string& extra : env)
            if (extra.compare(0, name.size() + 1, name + "=") == 0)
                return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!given(*e))
            envStrings.emplace_back(*e);
    for (const std::string& extra : env)
        envStrings.push_back(extra);
    // The pointers lead into envStrings and argCopy, so both must be complete before this and stay
    // alive until the spawn; growing a vector could move its strings.
    std::vector<char*> envp, args;
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (std::string& s : argCopy)
        args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends: while it held a write end, reading the outputs would
    // never reach end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        close(inPipe[1]);
        return result;
    }
    // Standard input is fed while the outputs are read, so a program that
    // answers as it reads never waits on a full pipe; one that stops reading
    // (it ended early) leaves the rest unwritten instead of killing the test.
    static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    // A blocking write of a large input could stall here while the child waits for its output to
    // be read. Non-blocking, it takes what fits and the rest waits for the next poll.
    fcntl(inPipe[1], F_SETFL, fcntl(inPipe[1], F_GETFL) | O_NONBLOCK);
    size_t written = 0;
    bool inOpen = true, outOpen = true, errOpen = true;
    const auto closeInput = [&] {
        close(inPipe[1]);
        inOpen = false;
    };
    // With no text the child sees end of input at once.
    if (stdinText.empty())
        closeInput();
    while (outOpen || errOpen) {
        // poll ignores a negative descriptor, so a closed input drops out of the set.
        pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inOpen ? inPipe[1] : -1, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            drain(outPipe[0], result.out, outOpen);
        if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            drain(errPipe[0], result.err, errOpen);
        if (inOpen && (fds[2].revents & (POLLOUT | POLLHUP | POLLERR))) {
            const ssize_t w = write(inPipe[1], stdinText.data() + written, stdinText.size() - written);
            if (w > 0)
                written += static_cast<size_t>(w);
            // A full pipe or an interruption is tried again; any other error, such as EPIPE from a
            // child that has gone, ends the feeding.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == stdinText.size())
                closeInput();
        }
    }
    if (inOpen)
        closeInput();
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by signal is reported the way a shell does: signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A file that cannot be opened and an empty file both give an empty vector.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::vector<uint8_t> out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    uint8_t buf[1 << 16];
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + r);
    close(fd);
    return out;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + put, bytes.size() - put);
        if (w <= 0)
            break;
        put += static_cast<size_t>(w);
    }
    // close runs first in the condition, so the descriptor is released even after a short write,
    // and an error it reports also counts as failure.
    return close(fd) == 0 && put == bytes.size();
}

bool writeFile(const std::string& path, const std::string& text)
{
    return writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool makeSparseFile(const std::string& path, uint64_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Extending an empty file by ftruncate writes no data: the range reads as zeros and takes no
    // data blocks where the file system supports holes.
    const bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    return close(fd) == 0 && ok;
}

bool patchFile(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes)
{
    // Neither O_CREAT nor O_TRUNC is given: the file must exist, and bytes outside the patch stay
    // as they are.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

std::vector<uint8_t> patternBytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> out(size);
    // Xorshift never leaves a zero state, so seed 0 is swapped for a constant. The same seed
    // always gives the same bytes: seed 1 makes the first state 0x42021 and the first byte 0x21.
    uint32_t x = seed ? seed : 0x9E3779B9u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<uint8_t>(x);
    }
    return out;
}

std::string realDataPath(const std::string& relative)
{
    const char* env = std::getenv("KX_REALDATA");
    const std::string root = env && *env ? env : KX_REALDATA_ROOT;
    const std::string full = root + "/" + relative;
    struct stat st {};
    // An empty result means the data is not there.
    return stat(full.c_str(), &st) == 0 ? full : std::string();
}

long currentThreadId()
{
    // This is the kernel's thread number, the one that names the folders under /proc/self/task
    // read by threadBytesRead.
    return static_cast<long>(::gettid());
}

int64_t threadBytesRead(long tid)
{
    std::ifstream io("/proc/self/task/" + std::to_string(tid) + "/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

std::vector<std::string> textLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::vector<std::string>> tabRows(const std::string& text)
{
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cols;
        std::istringstream cs(line);
        for (std::string col; std::getline(cs, col, '\t');)
            cols.push_back(col);
        // getline yields no field after a final tab, so the empty last column is added here: "a"
        // and a tab give two columns. An empty line gives a row without columns.
        if (!line.empty() && line.back() == '\t')
            cols.push_back("");
        out.push_back(cols);
    }
    return out;
}

std::map<std::string, OutRow> outRowsByPath(const std::string& text)
{
    std::map<std::string, OutRow> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t');
        const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        // Only the first two tabs split: "12", "/a" and the rest, later tabs included, become key
        // "/a" with 12 and that rest. Lines with fewer tabs are skipped, a repeated path keeps its
        // last row, and stoull throws if the first field does not start with a number.
        if (b != std::string::npos)
            rows[line.substr(a + 1, b - a - 1)] = {std::stoull(line.substr(0, a)), line.substr(b + 1)};
    }
    return rows;
}

}  // namespace kx::test
