// A stand-in for ffmpeg/ffprobe in the runner tests: does exactly what its arguments say,
// in the order given, so every edge case of reading a child's output can be produced on
// demand. Plain C++ (no Qt), so it starts in a millisecond.
//
// Commands (TEXT understands the escapes \r \n \t \\ and \xHH, so lines can end in CR, LF
// or CRLF and bytes can be invalid UTF-8):
//   --stderr TEXT          write TEXT to standard error, flushed at once
//   --stdout TEXT          write TEXT to standard output, flushed at once
//   --stdout-mb N          write N MiB of "0123456789abcdef...\n" lines to standard output
//   --error-lines N        write "error line {i}\n" for i in 1..N to standard error in one go
//   --status-lines N       write N ffmpeg-like status lines, each ended by CR, to standard
//                          error, one write per line (as ffmpeg does)
//   --unended-mb N         write N MiB of "x" to standard error in 4 KiB writes, no line end
//   --sleep-ms N           sleep N milliseconds (the runner sees a silent child)
//   --ignore-term          ignore SIGTERM from now on
//   --pid                  write "frame= pid={pid}\r" to standard error (a line the runner
//                          logs, so a test learns which process to look for)
//   --echo-args            write every argument (argv[1..]) to standard output, one a line
//   --raise N              raise signal N (the runner should report exit code -N)
//   --exit N               exit with code N at once, without writing anything more
//   --touch-output         create the file named by the last real argument (ffmpeg's output)
//                          when it is missing, writing nothing: a run that "wrote" its output
//   --                     stop reading commands; the remaining arguments are only data
// Without --exit the tool exits with 0 after the last command. Unknown commands exit 99.
//
// When the environment has KVS_FAKE_TOOL_COMMANDS, its lines are the commands and the real
// arguments are ignored. That lets a test stand the tool in for ffprobe, whose arguments the
// probe fixes: put a copy into "KVS resources/bin" and set the commands it should obey.

#include <fcntl.h>
#ifdef _WIN32
// The C runtime's POSIX-named open and close, and _getpid.
#include <io.h>
#include <process.h>
#define KVS_GETPID _getpid
#else
#include <unistd.h>
#define KVS_GETPID getpid
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string _unescape(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p != '\\' || !p[1]) {
            out += *p;
            continue;
        }
        ++p;
        switch (*p) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x':
            if (p[1] && p[2]) {
                const char hex[3] = {p[1], p[2], 0};
                out += char(std::strtol(hex, nullptr, 16));
                p += 2;
            }
            break;
        default:
            out += '\\';
            out += *p;
            break;
        }
    }
    return out;
}

void _write(std::FILE* stream, const std::string& data)
{
    std::fwrite(data.data(), 1, data.size(), stream);
    std::fflush(stream);
}

long _number(int argc, char** argv, int index)
{
    if (index >= argc) {
        std::fprintf(stderr, "fake_tool: %s needs a value\n", argv[index - 1]);
        std::exit(98);
    }
    return std::strtol(argv[index], nullptr, 10);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string last_argument = argc > 1 ? argv[argc - 1] : "";
    std::vector<std::string> scripted;
    std::vector<char*> scripted_argv;
    if (const char* commands = std::getenv("KVS_FAKE_TOOL_COMMANDS")) {
        scripted.emplace_back(argv[0]);
        std::string current;
        for (const char* p = commands;; ++p) {
            if (*p == '\n' || *p == 0) {
                scripted.push_back(current);
                current.clear();
                if (*p == 0) {
                    break;
                }
            } else {
                current += *p;
            }
        }
        for (std::string& item : scripted) {
            scripted_argv.push_back(item.data());
        }
        scripted_argv.push_back(nullptr);
        argc = int(scripted.size());
        argv = scripted_argv.data();
    }

    // Large blocks straight to the pipe; our own flushes decide where reads may split.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "--") {
            break;
        } else if (command == "--stderr" || command == "--stdout") {
            if (i + 1 >= argc) {
                return 98;
            }
            _write(command == "--stderr" ? stderr : stdout, _unescape(argv[++i]));
        } else if (command == "--stdout-mb") {
            const long megabytes = _number(argc, argv, ++i);
            std::string block;
            while (block.size() < (1u << 20)) {
                block += "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\n";
            }
            for (long m = 0; m < megabytes; ++m) {
                std::fwrite(block.data(), 1, block.size(), stdout);
            }
            std::fflush(stdout);
        } else if (command == "--error-lines") {
            const long count = _number(argc, argv, ++i);
            std::string text;
            for (long n = 1; n <= count; ++n) {
                text += "error line " + std::to_string(n) + "\n";
            }
            _write(stderr, text);
        } else if (command == "--status-lines") {
            const long count = _number(argc, argv, ++i);
            char line[160];
            for (long n = 1; n <= count; ++n) {
                const int length = std::snprintf(
                    line, sizeof line,
                    "frame=%6ld fps= 25 q=28.0 size=%8ldkB time=00:00:%02ld.00 bitrate= 512.0kbits/s speed=1.0x\r", n,
                    n * 2, n % 60);
                std::fwrite(line, 1, size_t(length), stderr); // stderr is unbuffered
            }
        } else if (command == "--unended-mb") {
            const long megabytes = _number(argc, argv, ++i);
            const std::string block(4096, 'x');
            for (long n = 0; n < megabytes * 256; ++n) {
                std::fwrite(block.data(), 1, block.size(), stderr);
            }
        } else if (command == "--sleep-ms") {
            std::this_thread::sleep_for(std::chrono::milliseconds(_number(argc, argv, ++i)));
        } else if (command == "--ignore-term") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (command == "--touch-output") {
            if (!last_argument.empty() && last_argument[0] != '-') {
                const int fd = ::open(last_argument.c_str(), O_WRONLY | O_CREAT, 0644);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        } else if (command == "--pid") {
            _write(stderr, "frame= pid=" + std::to_string(long(KVS_GETPID())) + "\r");
        } else if (command == "--echo-args") {
            std::string text;
            for (int a = 1; a < argc; ++a) {
                text += argv[a];
                text += '\n';
            }
            _write(stdout, text);
        } else if (command == "--raise") {
            std::fflush(nullptr);
            std::raise(int(_number(argc, argv, ++i)));
        } else if (command == "--exit") {
            std::fflush(nullptr);
            std::_Exit(int(_number(argc, argv, ++i)));
        } else {
            std::fprintf(stderr, "fake_tool: unknown command %s\n", argv[i]);
            return 99;
        }
    }
    std::fflush(nullptr);
    return 0;
}
