// The trim bar's mark rules. Spans are compared in whole milliseconds: in floating point
// 2.03 − 1.98 is a hair under 0.05, so a span that "Mark out" has just set to the smallest
// allowed length would otherwise be refused by Add.

export const MIN_SPAN_SECONDS = 0.05;
const MIN_SPAN_MS = 50;

export interface Marks {
  in: number;
  out: number;
}

const spanMs = (marks: Marks) => Math.round((marks.out - marks.in) * 1000);

export function mark_in(marks: Marks, time: number, duration: number): Marks {
  return { in: time, out: marks.out <= time ? duration : marks.out };
}

export function mark_out(marks: Marks, time: number): Marks {
  return { in: marks.in, out: Math.max(time, marks.in + MIN_SPAN_SECONDS) };
}

// Add takes spans of at least the smallest length.
export const can_add_segment = (marks: Marks) => spanMs(marks) >= MIN_SPAN_MS;

// The export needs the current marks to span more than the smallest length.
export const marks_exportable = (marks: Marks) => spanMs(marks) > MIN_SPAN_MS;

// Where a time sits on the timeline, in percent of its width.
export const timeline_percent = (time: number, duration: number) => (duration > 0 ? (time / duration) * 100 : 0);
