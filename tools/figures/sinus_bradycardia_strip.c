// Draws the lead II rhythm strip of the sample question s3-006 (sinus bradycardia at
// 36/min) on ECG paper. The annotated strip, shown in the explanation, marks the P waves
// and the R-R measurement a learner should take from it; the clean strip (--clean), shown
// in the stem, leaves them out so that the learner reads the rhythm. The beats are
// modelled, not traced from any recording.
//
//   cc -O2 -o /tmp/strip tools/figures/sinus_bradycardia_strip.c $(pkg-config --cflags --libs
//   cairo) -lm /tmp/strip --clean service/content/qbanks/figures/s3-006-lead-ii.png /tmp/strip
//   service/content/qbanks/figures/s3-006-lead-ii-annotated.png
#include <cairo.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

enum { kPxPerMm = 6 };
static const double kSeconds = 6.0;  // 150 mm at 25 mm/s
static const double kRr = 60.0 / 36.0;
static const double kFirstBeat = 0.30;
static const double kHeader = 44.0;  // px above the paper
static const double kPaperMm = 30.0;
static const double kBaselineMm = 20.0;

static double mm(double value) { return value * kPxPerMm; }
static double x_of(double seconds) { return mm(seconds * 25.0); }

static double bump(double t, double at, double height, double width) {
  double d = (t - at) / width;
  return height * exp(-0.5 * d * d);
}

// Millivolts of one beat, t seconds after its start: P, PR segment, QRS, ST and T.
static double beat(double t) {
  return bump(t, 0.08, 0.15, 0.025) + bump(t, 0.195, -0.10, 0.008) + bump(t, 0.215, 1.25, 0.010) +
         bump(t, 0.24, -0.25, 0.009) + bump(t, 0.50, 0.32, 0.060);
}

static double trace(double t) {
  double sum = 0;
  for (double start = kFirstBeat; start < kSeconds; start += kRr) sum += beat(t - start);
  return sum;
}

static double y_of(double mv) { return kHeader + mm(kBaselineMm) - mm(mv * 10.0); }

static void text(cairo_t* cr, double x, double y, double size, int bold, const char* s) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s);
}

static void centred(cairo_t* cr, double x, double y, double size, const char* s) {
  cairo_text_extents_t e;
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents(cr, s, &e);
  text(cr, x - e.width / 2 - e.x_bearing, y, size, 1, s);
}

// The measurements the explanation teaches: a P wave before each QRS, and one R-R interval.
static void annotate(cairo_t* cr) {
  // Each QRS has its P wave in front of it.
  cairo_set_source_rgb(cr, 0.05, 0.45, 0.45);
  for (double start = kFirstBeat; start + 0.08 < kSeconds; start += kRr) {
    centred(cr, x_of(start + 0.08), y_of(0.15) - 8, 13, "P");
  }

  // The R-R interval between the first two beats, read in large squares.
  double r1 = x_of(kFirstBeat + 0.215);
  double r2 = x_of(kFirstBeat + kRr + 0.215);
  double level = y_of(1.25) - 12;
  cairo_set_source_rgb(cr, 0.75, 0.1, 0.2);
  cairo_set_line_width(cr, 1.5);
  cairo_move_to(cr, r1, level - 5);
  cairo_line_to(cr, r1, level + 5);
  cairo_move_to(cr, r1, level);
  cairo_line_to(cr, r2, level);
  cairo_move_to(cr, r2, level - 5);
  cairo_line_to(cr, r2, level + 5);
  cairo_stroke(cr);
  centred(cr, (r1 + r2) / 2, level - 6, 13, "R–R 1.67 s = 8⅓ large squares → 300 ÷ 8⅓ ≈ 36/min");
}

int main(int argc, char** argv) {
  int clean = argc == 3 && strcmp(argv[1], "--clean") == 0;
  if (argc != 2 + clean) {
    fprintf(stderr, "usage: %s [--clean] OUT.png\n", argv[0]);
    return 2;
  }
  const char* out = argv[argc - 1];
  const int width = (int)x_of(kSeconds);
  const int height = (int)(kHeader + mm(kPaperMm));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1.0, 0.97, 0.96);
  cairo_rectangle(cr, 0, kHeader, width, mm(kPaperMm));
  cairo_fill(cr);

  // 1 mm squares, and 5 mm squares (0.2 s by 0.5 mV) drawn darker.
  for (int i = 0; i * kPxPerMm <= width; ++i) {
    int big = i % 5 == 0;
    cairo_set_source_rgb(cr, 0.96, big ? 0.55 : 0.80, big ? 0.55 : 0.80);
    cairo_set_line_width(cr, big ? 1.2 : 0.5);
    cairo_move_to(cr, i * kPxPerMm + 0.5, kHeader);
    cairo_line_to(cr, i * kPxPerMm + 0.5, height);
    cairo_stroke(cr);
  }
  for (int j = 0; j <= (int)kPaperMm; ++j) {
    int big = j % 5 == 0;
    cairo_set_source_rgb(cr, 0.96, big ? 0.55 : 0.80, big ? 0.55 : 0.80);
    cairo_set_line_width(cr, big ? 1.2 : 0.5);
    cairo_move_to(cr, 0, kHeader + j * kPxPerMm + 0.5);
    cairo_line_to(cr, width, kHeader + j * kPxPerMm + 0.5);
    cairo_stroke(cr);
  }

  cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
  text(cr, 10, 20, 15, 1, "Lead II rhythm strip");
  text(cr, 10, 37, 12, 0, "25 mm/s · 10 mm/mV · large square = 0.2 s");

  // The trace.
  cairo_set_line_width(cr, 2.0);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (int px = 0; px < width; ++px) {
    double t = px / x_of(1.0);
    double y = y_of(trace(t));
    if (px == 0) {
      cairo_move_to(cr, px, y);
    } else {
      cairo_line_to(cr, px, y);
    }
  }
  cairo_stroke(cr);

  if (!clean) annotate(cr);

  cairo_surface_flush(surface);
  cairo_status_t written = cairo_surface_write_to_png(surface, out);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS) {
    fprintf(stderr, "%s: %s\n", out, cairo_status_to_string(written));
    return 1;
  }
  return 0;
}
