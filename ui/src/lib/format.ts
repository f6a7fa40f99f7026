// Texts for byte counts, times and long names, shared by the pages.

const pad2 = (n: number) => String(n).padStart(2, '0');

/** `decimals` places (two unless told) in steps of 1024: "0.00 B" for nothing, then B, KB, MB, GB. */
export function formatBytes(bytes?: number | null, decimals = 2): string {
  const value = typeof bytes === 'number' && Number.isFinite(bytes) ? bytes : 0;
  if (!value) return `${(0).toFixed(decimals)} B`;
  const units = ['B', 'KB', 'MB', 'GB'];
  let scaled = value;
  let unit = 0;
  while (unit < units.length - 1 && Math.abs(scaled) >= 1024) {
    scaled /= 1024;
    unit++;
  }
  return `${scaled.toFixed(decimals)} ${units[unit]}`;
}

/** Hours, minutes and seconds joined by ":" without zero padding (75 s → "0:1:15"). */
export function formatClock(seconds: number): string {
  const s = Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
  return `${Math.floor(s / 3600)}:${Math.floor((s % 3600) / 60)}:${Math.floor(s % 60)}`;
}

/** Local "YYYY-MM-DD hh:mm:ss" (24-hour clock) of a time in milliseconds. */
export function formatDateTime(ms: number): string {
  const d = new Date(ms);
  const date = `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
  return `${date} ${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

// History rows written by older versions carry seconds; anything this small cannot be
// milliseconds of a real date (it would lie in 1973).
const SECONDS_LIMIT = 100_000_000_000;
const toMs = (t: number) => (t < SECONDS_LIMIT ? t * 1000 : t);

/** Seconds between two timestamps (seconds or milliseconds each); 0 unless positive. */
export function elapsedSeconds(start?: number | null, end?: number | null): number {
  if (typeof start !== 'number' || typeof end !== 'number' || !Number.isFinite(start) || !Number.isFinite(end))
    return 0;
  const diff = (toMs(end) - toMs(start)) / 1000;
  return diff > 0 ? diff : 0;
}

/** A long name as its first `start` characters, "..." and its last `end`; short ones whole. */
export function shortenName(name: string, start = 6, end = 6): string {
  const chars = Array.from(name);
  if (chars.length <= start + end + 1) return name;
  return `${chars.slice(0, start).join('')}...${chars.slice(chars.length - end).join('')}`;
}
