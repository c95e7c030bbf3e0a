// Figures of a running download: sizes, remaining time, and a smoothed speed sampler.

/** "0 B" for a non-finite or non-positive count; else B, KB, MB or GB (0 decimals for bytes,
 *  1 from 100 up, else 2). */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = unit === 0 ? 0 : value >= 100 ? 1 : 2;
  return `${value.toFixed(decimals)} ${units[unit]}`;
}

/** "正在计算…" for none or a bad value; "约 N 秒" below a minute, else "约 N 分钟" (rounded up). */
export function formatRemainingTime(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return '正在计算…';
  if (seconds < 60) return `约 ${Math.max(1, Math.ceil(seconds))} 秒`;
  return `约 ${Math.ceil(seconds / 60)} 分钟`;
}

/** A download speed sampler on the page's monotonic clock (`now` is a seam for tests). */
export class DownloadSpeedSampler {
  sampledAt = 0;
  sampledBytes = 0;
  smoothedSpeed = 0;

  constructor(private readonly now: () => number = () => performance.now()) {}

  reset(bytes = 0): void {
    this.sampledAt = this.now();
    this.sampledBytes = bytes;
    this.smoothedSpeed = 0;
  }

  /** The new smoothed speed in bytes per second, or null (no earlier sample, or too soon). */
  sample(bytes: number, minIntervalMs = 600): number | null {
    const now = this.now();
    if (this.sampledAt === 0) {
      this.reset(bytes);
      return null;
    }
    const elapsed = now - this.sampledAt;
    if (elapsed < minIntervalMs) return null;
    const speed = Math.max(0, bytes - this.sampledBytes) / (elapsed / 1000);
    this.smoothedSpeed = this.smoothedSpeed === 0 ? speed : 0.65 * this.smoothedSpeed + 0.35 * speed;
    this.sampledAt = now;
    this.sampledBytes = bytes;
    return this.smoothedSpeed;
  }
}
