// An undo history of whole snapshots (the painter keeps operation lists in it): a cursor into
// the list, and a limit on how many entries are kept, the oldest dropped first.

export interface HistorySnapshot<T> {
  value: T;
  canUndo: boolean;
  canRedo: boolean;
}

export class MaskHistory<T> {
  private entries: T[];
  private cursor = 0;
  private readonly limit: number;

  constructor(initial: T, limit: number) {
    if (!Number.isInteger(limit) || limit < 2) throw new Error("history limit must be at least 2");
    this.entries = [initial];
    this.limit = limit;
  }

  snapshot(): HistorySnapshot<T> {
    return {
      value: this.entries[this.cursor] as T,
      canUndo: this.cursor > 0,
      canRedo: this.cursor < this.entries.length - 1,
    };
  }

  // A new entry after the cursor: whatever could have been redone is gone.
  push(value: T): HistorySnapshot<T> {
    this.entries = this.entries.slice(0, this.cursor + 1);
    this.entries.push(value);
    if (this.entries.length > this.limit) this.entries.shift();
    this.cursor = this.entries.length - 1;
    return this.snapshot();
  }

  undo(): HistorySnapshot<T> {
    if (this.cursor > 0) this.cursor -= 1;
    return this.snapshot();
  }

  redo(): HistorySnapshot<T> {
    if (this.cursor < this.entries.length - 1) this.cursor += 1;
    return this.snapshot();
  }

  reset(value: T): HistorySnapshot<T> {
    this.entries = [value];
    this.cursor = 0;
    return this.snapshot();
  }
}
