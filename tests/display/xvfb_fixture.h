// Helpers for tests that run X programs: a private Xvfb server on a free display
// number, child processes with a writable standard input, root-window screenshots
// taken with xwd and read pixel by pixel, temporary directories, and polling.
//
//   xvfb_server x;                         // starts Xvfb; stopped by the destructor
//   temp_dir dir;
//   child_process p({"gridshow", "-nx", "10", "-ny", "10", "-initpause", "0"},
//                   {{"DISPLAY", x.display_name()}}, dir.path);
//   p.write("3 4 0.5\n");
//   EXPECT_TRUE(wait_until([&] { return x.screenshot().at(150, 180) == 0xfffcfc; }));
//   p.close_stdin();
//   x.click(100, 100);                     // xdotool: move there and press button 1
//   EXPECT_EQ(p.wait(), 255);
//
// Pixels are 0xRRGGBB. Nothing here links Xlib: the tests use xwd and xdotool.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace xtest {

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A fresh directory under $TMPDIR (or /tmp), removed with its contents at the end.
struct temp_dir {
    std::string path;
    temp_dir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/rfim-display-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            throw std::runtime_error("mkdtemp failed");
        path = buf.data();
    }
    ~temp_dir()
    {
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Polls cond every 50 ms until it holds or the timeout passes.
inline bool wait_until(const std::function<bool()>& cond, double seconds = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A program run with extra environment variables, in a directory, with its standard
// input a pipe the test writes (or /dev/null) and its output in files.
class child_process {
public:
    child_process(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& env, const std::string& dir,
                  bool pipe_stdin = true)
        : id_(next_id()),
          out_path_(dir + "/stdout." + std::to_string(id_)),
          err_path_(dir + "/stderr." + std::to_string(id_))
    {
        signal(SIGPIPE, SIG_IGN);  // writing to a program that has ended must not end the test
        int fds[2] = {-1, -1};
        if (pipe_stdin && pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            int in = pipe_stdin ? fds[0] : open("/dev/null", O_RDONLY);
            int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (pipe_stdin)
                close(fds[1]);
            for (const auto& kv : env)
                setenv(kv.first.c_str(), kv.second.c_str(), 1);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pipe_stdin) {
            close(fds[0]);
            in_ = fds[1];
        }
    }
    ~child_process()
    {
        close_stdin();
        if (!done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    void write(const std::string& text)
    {
        std::size_t done = 0;
        while (in_ >= 0 && done < text.size()) {
            ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    }
    void close_stdin()
    {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
    }
    // True while the program has not ended.
    bool running()
    {
        if (done_)
            return false;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            done_ = true;
            status_ = decode(status);
        }
        return !done_;
    }
    // Exit status (signals as 128 + number); -1 after killing it at the timeout.
    int wait(double seconds = 30)
    {
        if (!wait_until([&] { return !running(); }, seconds)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            done_ = true;
            status_ = -1;
        }
        return status_;
    }
    std::string out() const { return read_file(out_path_); }
    std::string err() const { return read_file(err_path_); }
    pid_t pid() const { return pid_; }

private:
    static int next_id()
    {
        static int n = 0;
        return n++;
    }
    static int decode(int status)
    {
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            return 128 + WTERMSIG(status);
        return -1;
    }
    int id_;
    std::string out_path_, err_path_;
    pid_t pid_ = -1;
    int in_ = -1;
    bool done_ = false;
    int status_ = -1;
};

// A screenshot: width x height pixels, 0xRRGGBB, row by row.
struct image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return 0xdeadbeef;
        return pixels[static_cast<std::size_t>(y) * width + x];
    }
    // Number of pixels of the given colour in [x0, x1) x [y0, y1).
    int count(uint32_t color, int x0, int y0, int x1, int y1) const
    {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                n += at(x, y) == color;
        return n;
    }
};

// Reads an X window dump (xwd format: big-endian header, then the pixels in the
// byte order the header names). Only 24/32-bit TrueColor dumps are handled.
inline image parse_xwd(const std::string& d)
{
    auto be32 = [&](std::size_t off) {
        return (uint32_t(uint8_t(d[off])) << 24) | (uint32_t(uint8_t(d[off + 1])) << 16) |
               (uint32_t(uint8_t(d[off + 2])) << 8) | uint32_t(uint8_t(d[off + 3]));
    };
    image img;
    if (d.size() < 100)
        return img;
    uint32_t header_size = be32(0), width = be32(16), height = be32(20), byte_order = be32(28);
    uint32_t bits_per_pixel = be32(44), bytes_per_line = be32(48);
    uint32_t red_mask = be32(56), green_mask = be32(60), blue_mask = be32(64), ncolors = be32(76);
    std::size_t offset = header_size + 12 * std::size_t(ncolors);
    if (bits_per_pixel != 32 || d.size() < offset + std::size_t(bytes_per_line) * height)
        return img;
    auto shift_of = [](uint32_t mask) {
        int s = 0;
        while (mask && !(mask & 1))
            mask >>= 1, s++;
        return s;
    };
    int rs = shift_of(red_mask), gs = shift_of(green_mask), bs = shift_of(blue_mask);
    img.width = int(width);
    img.height = int(height);
    img.pixels.resize(std::size_t(width) * height);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            std::size_t p = offset + std::size_t(y) * bytes_per_line + 4 * std::size_t(x);
            uint32_t v =
                byte_order == 0
                    ? (uint32_t(uint8_t(d[p])) | (uint32_t(uint8_t(d[p + 1])) << 8) |
                       (uint32_t(uint8_t(d[p + 2])) << 16) | (uint32_t(uint8_t(d[p + 3])) << 24))
                    : be32(p);
            img.pixels[std::size_t(y) * width + x] = (((v & red_mask) >> rs) << 16) |
                                                     (((v & green_mask) >> gs) << 8) |
                                                     ((v & blue_mask) >> bs);
        }
    return img;
}

// A private Xvfb (24-bit TrueColor, black root) on the first free display number,
// which Xvfb picks itself (-displayfd), so parallel tests never collide.
class xvfb_server {
public:
    explicit xvfb_server(int width = 800, int height = 700, int depth = 24)
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe failed");
        std::string geometry =
            std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(),
                   "-br", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            throw std::runtime_error("Xvfb did not start");
        name_ = ":" + number;
    }
    ~xvfb_server()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    xvfb_server(const xvfb_server&) = delete;
    xvfb_server& operator=(const xvfb_server&) = delete;

    const std::string& display_name() const { return name_; }
    std::map<std::string, std::string> env() const { return {{"DISPLAY", name_}}; }

    // The whole root window, taken with xwd.
    image screenshot() const
    {
        temp_dir dir;
        std::string file = dir.file("root.xwd");
        std::string command = "xwd -root -silent -display " + name_ + " -out '" + file + "'";
        if (std::system(command.c_str()) != 0)
            return image{};
        return parse_xwd(read_file(file));
    }

    // Moves the pointer to (x, y) of the root window and clicks button 1 there.
    bool click(int x, int y) const
    {
        std::string command = "DISPLAY=" + name_ + " xdotool mousemove " + std::to_string(x) + " " +
                              std::to_string(y) + " click 1";
        return std::system(command.c_str()) == 0;
    }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace xtest
