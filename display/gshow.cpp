// gridshow: real-time X11 animation of a two-dimensional lattice. The entry point,
// the start-up sequence and the input loop of the three update modes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Fatal.h"
#include "common/ProgramDirectory.h"
#include "display/gshow_args.h"
#include "display/gshow_lines.h"
#include "display/gx2.h"
#include "display/xinit.h"

namespace {

bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int** make_updated_flags(int rows, int cols) {
  int** flags = static_cast<int**>(std::calloc(rows, sizeof(int*)));
  int* block = static_cast<int*>(std::calloc(static_cast<std::size_t>(rows) * cols, sizeof(int)));
  if (!flags || !block) error("malloc of updated flags failed in gridshow");
  for (int r = 0; r < rows; r++) flags[r] = block + static_cast<std::size_t>(r) * cols;
  return flags;
}

// A printer that is missing or dies must not take the display down with a
// broken pipe; a page that was not written completely is reported.
void print_lattice(int n) {
  char line[TEXT_SIZE];
  print_command(n, line, sizeof line);
  // The gridprint built or installed beside this program comes before the path.
  std::string command = rfim::HelperProgram("gridprint") + (line + std::strlen("gridprint"));
  void (*old_handler)(int) = signal(SIGPIPE, SIG_IGN);
  std::fflush(nullptr);
  FILE* pipe = popen(command.c_str(), "w");
  if (!pipe) {
    std::fprintf(stderr, "gridshow: cannot print gshow.%d.ps: %s\n", n, std::strerror(errno));
  } else {
    bool written = true;
    for (int j = 0; j < lattice.ny; j++)
      for (int i = 0; i < lattice.nx; i++)
        if (set.updated[j][i] && std::fprintf(pipe, "%d %d %e\n", i, j, zmat->el[j][i]) < 0)
          written = false;
    if (std::fflush(pipe) != 0) written = false;
    const int status = pclose(pipe);
    if (!written || status != 0)
      std::fprintf(stderr, "gridshow: printing gshow.%d.ps failed (gridprint %s %d)\n", n,
                   WIFEXITED(status) ? "ended with status" : "was stopped by signal",
                   WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
  }
  signal(SIGPIPE, old_handler);
}

void parse_command_string() {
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
      if (graphics.show_range) write_zrange();
      break;
    case CMD_ERASE:
      clear_graphics_window(g1_pixwdw);
      break;
    case CMD_PAUSE: {
      int seconds = int_field(inp[1]);
      if (seconds > 0) sleep(seconds);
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
int test_for_command() {
  int c = std::getchar();
  if (c == EOF) {
    dynamics.leave = 1;
    return 1;
  }
  if (c == '\n') return 1;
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

void store(int i, int j, double value) {
  zmat->el[j][i] = value;
  set.updated[j][i] = 1;
}

void handle_data_line(int nfields) {
  data_line d = interpret_data_line(nfields);
  if (d.action == LINE_IGNORED || !in_bounds(d.i, d.j)) return;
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
// at start-up (a larger frame is clipped, a smaller one drawn top-left).
int load_new_matrix(matrix* m) {
  int got = input ? get_binary_matrix(m, stdin) : get_matrix(m, stdin);
  lattice.nx = m->cols < max_nx ? m->cols : max_nx;
  lattice.ny = m->rows < max_ny ? m->rows : max_ny;
  if (got == 0 && !set.z_fixed && m->rows > 0 && m->cols > 0) {
    double lo = m->el[0][0], hi = m->el[0][0];
    for (int r = 0; r < m->rows; r++)
      for (int c = 0; c < m->cols; c++) {
        double v = m->el[r][c];
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    zscale.zmin = lo;
    zscale.zmax = hi;
    zscale.range = hi - lo;
    if (graphics.show_range) write_zrange();
  }
  return got;
}

void draw_frame(bool filled_sites) {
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
  if (!filled_sites && graphics.draw_mode == DRAW_ARROWS) clear_graphics_window(pw);
}

// In unbuffered mode every line shows as soon as it is handled, commands too.
void run_line_mode() {
  while (!dynamics.leave) {
    if (!test_for_command()) {
      read_line(stdin);
      handle_data_line(split_fields(line, 5));
    }
    if (dynamics.update_mode == UNBUFFERED) XFlush(display);
  }
}

void run_matrix_mode() {
  while (!dynamics.leave) {
    if (test_for_command()) continue;
    // At end of input nothing new arrived, so nothing is drawn.
    if (load_new_matrix(zmat) == 0) draw_frame(false);
  }
}

void run_no_frills() {
  while (!std::feof(stdin) && !std::ferror(stdin))
    if (load_new_matrix(zmat) == 0) draw_frame(true);
}

[[noreturn]] void wait_for_click() {
  XEvent event;
  for (;;) {
    XNextEvent(display, &event);
    if (event.type == ButtonPress && event.xbutton.window == g1_pixwdw->window)
      rfim::EndProgram(-1, stderr, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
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
  if (dynamics.initial_pause > 0) sleep(dynamics.initial_pause);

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
