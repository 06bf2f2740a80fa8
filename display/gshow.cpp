// gridshow: real-time X11 animation of a two-dimensional lattice. The entry point,
// the start-up sequence and the input loop of the three update modes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/Fatal.h"
#include "common/ProgramDirectory.h"
#include "display/gshow_args.h"
#include "display/gshow_lines.h"
#include "display/gx2.h"
#include "display/xinit.h"

namespace {

bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int** make_updated_flags(int rows, int cols)
{
    int** flags = static_cast<int**>(std::calloc(rows, sizeof(int*)));
    int* block = static_cast<int*>(std::calloc(static_cast<std::size_t>(rows) * cols, sizeof(int)));
    if (!flags || !block)
        error("malloc of updated flags failed in gridshow");
    for (int r = 0; r < rows; r++)
        flags[r] = block + static_cast<std::size_t>(r) * cols;
    return flags;
}

// Removes the temporary pages that a gridshow no longer alive (killed while it
// printed) left for page in the current directory: ".<page>.<pid>.tmp".
void remove_stale_pages(const std::string& page)
{
    DIR* entries = opendir(".");
    if (!entries)
        return;
    const std::string prefix = "." + page + ".", suffix = ".tmp";
    while (const dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() + suffix.size() ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string pid =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH)
            unlink(name.c_str());
    }
    closedir(entries);
}

// The page goes to a new file beside its name, renamed over gshow.N.ps only when
// the printer has written it whole: whatever stood at the name (a link planted
// there, an older page) is replaced, never written through, and a failed print
// leaves no page, empty or torn. The printer is started without a shell, its
// standard output on that file. A printer that is missing or dies must not take
// the display down with a broken pipe.
void print_lattice(int n)
{
    const std::string page = "gshow." + std::to_string(n) + ".ps";
    const std::string temporary = "." + page + "." + std::to_string(getpid()) + ".tmp";
    const std::string nx = std::to_string(lattice.nx), ny = std::to_string(lattice.ny);
    std::vector<const char*> args = {"gridprint", "-nx", nx.c_str(), "-ny", ny.c_str()};
    if (graphics.print_color) {
        args.push_back("-color");
    } else {
        for (const char* a : {"-gray", "0.1", "0.9"})
            args.push_back(a);
    }
    args.push_back(nullptr);
    // The gridprint built or installed beside this program comes before the path.
    const std::string beside = rfim::HelperPath("gridprint");
    const bool use_beside = !beside.empty();

    unlink(temporary.c_str());  // one this process left, its name only ours
    remove_stale_pages(page);
    const int out =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    int feed[2] = {-1, -1};
    if (out < 0 || pipe2(feed, O_CLOEXEC) != 0) {
        rfim::Report("cannot print %s: %s", page.c_str(), std::strerror(errno));
        if (out >= 0) {
            close(out);
            unlink(temporary.c_str());
        }
        return;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        if (dup2(feed[0], STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0)
            _exit(127);
        if (use_beside)
            execv(beside.c_str(), const_cast<char* const*>(args.data()));
        else
            execvp("gridprint", const_cast<char* const*>(args.data()));
        const char* why = std::strerror(errno);
        const std::string message = "gridshow: cannot start gridprint: " + std::string(why) + "\n";
        if (write(STDERR_FILENO, message.data(), message.size()) < 0)
            _exit(127);
        _exit(127);
    }
    close(feed[0]);
    close(out);
    if (child < 0) {
        rfim::Report("cannot print %s: %s", page.c_str(), std::strerror(errno));
        close(feed[1]);
        unlink(temporary.c_str());
        return;
    }
    void (*old_handler)(int) = signal(SIGPIPE, SIG_IGN);
    FILE* to_printer = fdopen(feed[1], "w");
    bool written = to_printer != nullptr;
    if (to_printer) {
        for (int j = 0; j < lattice.ny; j++)
            for (int i = 0; i < lattice.nx; i++)
                if (set.updated[j][i] &&
                    std::fprintf(to_printer, "%d %d %e\n", i, j, zmat->el[j][i]) < 0)
                    written = false;
        if (std::fclose(to_printer) != 0)
            written = false;
    } else {
        close(feed[1]);
    }
    signal(SIGPIPE, old_handler);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (written && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        if (std::rename(temporary.c_str(), page.c_str()) == 0)
            return;
        rfim::Report("cannot print %s: %s", page.c_str(), std::strerror(errno));
    } else {
        rfim::Report("printing %s failed (gridprint %s %d)", page.c_str(),
                     WIFEXITED(status) ? "ended with status" : "was stopped by signal",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    }
    unlink(temporary.c_str());
}

void parse_command_string()
{
    const char* text = "";
    switch (parse_command(line, &text)) {
    case CMD_STRING:
        write_text(text);
        break;
    case CMD_DRAW:
        if (dynamics.update_mode == BUFFERED) {
            copy_pix2win(g1_pixwdw);
            XFlush(display);
        }
        break;
    case CMD_NOBUFFER:
        dynamics.update_mode = UNBUFFERED;
        dynamics.leave = 1;
        break;
    case CMD_BUFFER:
        dynamics.update_mode = BUFFERED;
        dynamics.leave = 1;
        copy_win2pix(g1_pixwdw);  // buffered drawing continues from what is visible
        break;
    case CMD_MATRIX:
        dynamics.update_mode = MATRIX;
        dynamics.leave = 1;
        break;
    case CMD_PRINT:
        print_lattice(pcnt);
        pcnt++;
        break;
    case CMD_Z:
        zscale.zmin = real_field(inp[1]);
        zscale.zmax = real_field(inp[2]);
        zscale.range = zscale.zmax - zscale.zmin;
        set.z_fixed = 1;
        if (graphics.show_range)
            write_zrange();
        break;
    case CMD_ERASE:
        clear_graphics_window(g1_pixwdw);
        break;
    case CMD_PAUSE: {
        int seconds = int_field(inp[1]);
        if (seconds > 0)
            sleep(seconds);
        break;
    }
    case CMD_QUIT:
        rfim::EndProgram(-1, stderr, nullptr);
    case CMD_NONE:
        break;
    }
}

// Handles a line that is not data: end of input, an empty line, a "#" command or a
// letter line (a comment). Returns 0, with nothing consumed, when data follows.
int test_for_command()
{
    int c = std::getchar();
    if (c == EOF) {
        dynamics.leave = 1;
        return 1;
    }
    if (c == '\n')
        return 1;
    if (c == '#') {
        read_line(stdin);
        parse_command_string();
        return 1;
    }
    if (is_letter(c)) {
        read_line(stdin);
        return 1;
    }
    std::ungetc(c, stdin);
    return 0;
}

void store(int i, int j, double value)
{
    zmat->el[j][i] = value;
    set.updated[j][i] = 1;
}

void handle_data_line(int nfields)
{
    data_line d = interpret_data_line(nfields);
    if (d.action == LINE_IGNORED || !in_bounds(d.i, d.j))
        return;
    pix_window* pw = g1_pixwdw;
    switch (graphics.draw_mode) {
    case DRAW_SITES:
        if (d.action == LINE_ERASE) {
            erase_site(pw, d.i, d.j);
        } else {
            store(d.i, d.j, d.value);
            plot_updated_site(pw, d.i, d.j, d.value);
        }
        break;
    case DRAW_ARROWS:
        if (d.action == LINE_ERASE) {
            erase_arrow(pw, d.i, d.j);
        } else {
            store(d.i, d.j, d.value);
            plot_updated_arrow(pw, d.i, d.j, d.value, d.length, d.color);
        }
        break;
    default:
        if (d.action == LINE_ERASE) {
            erase_bond(pw, d.i, d.j, d.value);
        } else {
            store(d.i, d.j, d.value);
            plot_updated_bond(pw, d.i, d.j, d.value, d.length, d.color);
        }
        break;
    }
}

// Reads one frame into m; nx and ny follow its shape, limited to the lattice made
// at start-up (a larger frame is clipped, a smaller one drawn top-left). A binary
// frame is read within that bound, the rest of it skipped, so that its header
// cannot make the display read gigabytes into memory; the z range still covers
// the whole frame.
int load_new_matrix(matrix* m)
{
    double lo = 0, hi = 0;
    int got;
    if (input) {
        got = get_binary_matrix_within(m, stdin, max_ny, max_nx, &lo, &hi);
    } else {
        got = get_matrix(m, stdin);
        if (got == 0 && m->rows > 0 && m->cols > 0) {
            lo = hi = m->el[0][0];
            for (int r = 0; r < m->rows; r++)
                for (int c = 0; c < m->cols; c++) {
                    double v = m->el[r][c];
                    if (v < lo)
                        lo = v;
                    if (v > hi)
                        hi = v;
                }
        }
    }
    lattice.nx = m->cols < max_nx ? m->cols : max_nx;
    lattice.ny = m->rows < max_ny ? m->rows : max_ny;
    if (got == 0 && !set.z_fixed && m->rows > 0 && m->cols > 0) {
        zscale.zmin = lo;
        zscale.zmax = hi;
        zscale.range = hi - lo;
        if (graphics.show_range)
            write_zrange();
    }
    return got;
}

void draw_frame(bool filled_sites)
{
    pix_window* pw = g1_pixwdw;
    for (int r = 0; r < lattice.ny; r++)
        for (int c = 0; c < lattice.nx; c++) {
            double v = zmat->el[r][c];
            set.updated[r][c] = 1;
            if (filled_sites || graphics.draw_mode == DRAW_SITES)
                plot_updated_site(pw, c, r, v);
            else if (graphics.draw_mode == DRAW_ARROWS)
                plot_updated_arrow(pw, c, r, v, zscale.zmax, graphics.default_color);
            else
                plot_updated_bond(pw, c, r, v, zscale.zmax, graphics.default_color);
        }
    copy_pix2win(pw);
    XFlush(display);
    // Arrow frames start empty; filled sites cover every cell and bonds accumulate.
    if (!filled_sites && graphics.draw_mode == DRAW_ARROWS)
        clear_graphics_window(pw);
}

// In unbuffered mode every line shows as soon as it is handled, commands too.
void run_line_mode()
{
    while (!dynamics.leave) {
        if (!test_for_command()) {
            read_line(stdin);
            handle_data_line(split_fields(line, 5));
        }
        if (dynamics.update_mode == UNBUFFERED)
            XFlush(display);
    }
}

void run_matrix_mode()
{
    while (!dynamics.leave) {
        if (test_for_command())
            continue;
        // At end of input nothing new arrived, so nothing is drawn.
        if (load_new_matrix(zmat) == 0)
            draw_frame(false);
    }
}

void run_no_frills()
{
    while (!std::feof(stdin) && !std::ferror(stdin))
        if (load_new_matrix(zmat) == 0)
            draw_frame(true);
}

[[noreturn]] void wait_for_click()
{
    XEvent event;
    for (;;) {
        XNextEvent(display, &event);
        if (event.type == ButtonPress && event.xbutton.window == g1_pixwdw->window)
            rfim::EndProgram(-1, stderr, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    rfim::SetProgramName("gridshow");
    std::fputs("gridshow (version 3.0)\n", stderr);
    init_records();
    if (argc > 1 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "-help") ||
                     !std::strcmp(argv[1], "-usage")))
        help();
    parse_argv(argc, argv);
    check_settings();
    max_nx = lattice.nx;
    max_ny = lattice.ny;
    zmat = create_matrix(lattice.ny, lattice.nx);
    set.updated = make_updated_flags(lattice.ny, lattice.nx);

    initialize_display();
    input_map_info();
    open_Xwindow();
    if (dynamics.initial_pause > 0)
        sleep(dynamics.initial_pause);

    while (!std::feof(stdin) && !std::ferror(stdin)) {
        dynamics.leave = 0;
        if (!dynamics.frills)
            run_no_frills();
        else if (dynamics.update_mode == MATRIX)
            run_matrix_mode();
        else
            run_line_mode();
    }
    wait_for_click();
}
