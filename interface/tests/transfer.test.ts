import { describe, expect, it } from 'vitest';
import { DownloadSpeedSampler, formatBytes, formatRemainingTime } from '../frame/transfer';

describe('download figures', () => {
  it('formats sizes', () => {
    const cases: Array<[number, string]> = [
      [NaN, '0 B'],
      [-1, '0 B'],
      [0, '0 B'],
      [1023, '1023 B'],
      [1024, '1.00 KB'],
      [1536, '1.50 KB'],
      [150 * 1024, '150.0 KB'],
      [5 * 1024 * 1024, '5.00 MB'],
      [3 * 1024 ** 4, '3072.0 GB'],
      [Infinity, '0 B'],
      ['12' as unknown as number, '0 B'],
      [1, '1 B'],
      [102400, '100.0 KB'],
      [1048575, '1024.0 KB'],
      [1048576, '1.00 MB'],
      [99.99 * 1024 * 1024, '99.99 MB'],
      [1024 ** 3, '1.00 GB'],
    ];
    for (const [bytes, text] of cases) expect(formatBytes(bytes), String(bytes)).toBe(text);
  });

  it('formats remaining time', () => {
    const cases: Array<[number | null, string]> = [
      [null, '正在计算…'],
      [Infinity, '正在计算…'],
      [-1, '正在计算…'],
      [0, '约 1 秒'],
      [12.1, '约 13 秒'],
      [60, '约 1 分钟'],
      [61, '约 2 分钟'],
      [NaN, '正在计算…'],
      [0.2, '约 1 秒'],
      [1.01, '约 2 秒'],
      [59.2, '约 60 秒'],
      [3600, '约 60 分钟'],
    ];
    for (const [s, text] of cases) expect(formatRemainingTime(s), String(s)).toBe(text);
  });

  it('samples a smoothed speed no more often than the interval', () => {
    let t = 0;
    const sampler = new DownloadSpeedSampler(() => t);
    t = 100;
    expect(sampler.sample(0)).toBeNull(); // first sample only starts
    t = 500;
    expect(sampler.sample(1000)).toBeNull(); // 400 ms: too soon
    t = 1100;
    expect(sampler.sample(1000)).toBe(1000);
    t = 2100;
    expect(sampler.sample(3000)).toBeCloseTo(0.65 * 1000 + 0.35 * 2000);
    t = 3100;
    expect(sampler.sample(2000)).toBeCloseTo(0.65 * 1350); // a smaller total counts as no progress
  });

  it('measures from the reset point after a reset', () => {
    let t = 1000;
    const sampler = new DownloadSpeedSampler(() => t);
    sampler.sample(0);
    t += 1000;
    expect(sampler.sample(4000)).toBe(4000);
    sampler.reset(10000);
    expect(sampler.smoothedSpeed).toBe(0);
    t += 2000;
    expect(sampler.sample(12000)).toBe(1000); // not smoothed with the 4000 before the reset
    t += 100;
    expect(sampler.sample(12100, 50)).toBeCloseTo(0.65 * 1000 + 0.35 * 1000);
  });
});
