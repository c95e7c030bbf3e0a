// "/invoiceRuntime/status": who occupies the caller's enterprise's online and offline invoicing
// channels, seeded from fixtures/invoice-runtime.json. An occupation holds a lease that runs out
// (`remainingSeconds` counts down; a channel whose lease ended is free again). Tests set an
// enterprise's channels through the control path (BRIVANE_SERVER_CONTROL=1).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ApiFailure, ok } from './envelope.js';
import { isRecord, requireUser, text, type ApiRoute } from './context.js';
import type { ApiState } from './state.js';

type ChannelName = 'online' | 'offline';
const CHANNELS: ChannelName[] = ['online', 'offline'];
const CHANNEL_TEXT: Record<ChannelName, string> = { online: '线上', offline: '线下' };
const RUN_MODES = ['all', 'online', 'offline'];

interface ChannelSeed {
  channel: ChannelName;
  channelText?: string;
  active?: boolean;
  userNickname?: string;
  userAccount?: string;
  runMode?: string;
  startedAt?: string;
  heartbeatAt?: string;
  /** Lease length from the moment the channel is set. */
  leaseSeconds?: number;
}

interface Channel {
  channel: ChannelName;
  channelText: string;
  active: boolean;
  userNickname: string;
  userAccount: string;
  runMode: string;
  startedAt: string | null;
  heartbeatAt: string | null;
  /** When the lease ends, milliseconds since the epoch (0: no lease). */
  leaseUntil: number;
}

function channelFrom(seed: ChannelSeed, now: number): Channel {
  const active = seed.active === true;
  const lease = typeof seed.leaseSeconds === 'number' && Number.isFinite(seed.leaseSeconds) ? seed.leaseSeconds : 600;
  const at = new Date(now).toISOString();
  return {
    channel: seed.channel,
    channelText: seed.channelText || CHANNEL_TEXT[seed.channel],
    active,
    userNickname: active ? (seed.userNickname ?? '') : '',
    userAccount: active ? (seed.userAccount ?? '') : '',
    runMode: active && RUN_MODES.includes(seed.runMode ?? '') ? (seed.runMode as string) : active ? 'all' : '',
    startedAt: active ? (seed.startedAt ?? at) : null,
    heartbeatAt: active ? (seed.heartbeatAt ?? at) : null,
    leaseUntil: active ? now + lease * 1000 : 0,
  };
}

function readSeeds(value: unknown): ChannelSeed[] {
  if (!Array.isArray(value)) throw new ApiFailure('channels 必须是数组');
  const seeds: ChannelSeed[] = [];
  for (const v of value) {
    if (!isRecord(v) || !CHANNELS.includes(v.channel as ChannelName)) throw new ApiFailure('channel 只能是 online 或 offline');
    seeds.push(v as unknown as ChannelSeed);
  }
  return seeds;
}

export class InvoiceRuntimeData {
  private byEnterprise = new Map<string, Map<ChannelName, Channel>>();

  constructor(fixturesDir: string) {
    const seeds = JSON.parse(readFileSync(join(fixturesDir, 'invoice-runtime.json'), 'utf8')) as Array<{ enterprise: string; channels: ChannelSeed[] }>;
    for (const s of seeds) this.set(s.enterprise, s.channels);
  }

  /** Sets the named channels of an enterprise (the others stay as they are). */
  set(enterprise: string, seeds: ChannelSeed[], now = Date.now()): void {
    const channels = this.byEnterprise.get(enterprise) ?? new Map<ChannelName, Channel>();
    for (const seed of readSeeds(seeds)) channels.set(seed.channel, channelFrom(seed, now));
    this.byEnterprise.set(enterprise, channels);
  }

  /** The channels as the API answers them, leases counted at `now`. */
  channels(enterprise: string, now = Date.now()): Array<Record<string, unknown>> {
    const channels = this.byEnterprise.get(enterprise);
    return CHANNELS.map((name) => {
      const c = channels?.get(name) ?? channelFrom({ channel: name }, now);
      const remaining = c.active ? (c.leaseUntil - now) / 1000 : 0;
      if (c.active && remaining <= 0) {
        const free = channelFrom({ channel: name, channelText: c.channelText }, now);
        channels?.set(name, free);
        return this.record(free, 0);
      }
      return this.record(c, remaining);
    });
  }

  private record(c: Channel, remaining: number): Record<string, unknown> {
    const base = { channel: c.channel, channelText: c.channelText, active: c.active };
    if (!c.active) return base;
    return {
      ...base,
      userNickname: c.userNickname,
      userAccount: c.userAccount,
      runMode: c.runMode,
      startedAt: c.startedAt,
      heartbeatAt: c.heartbeatAt,
      remainingSeconds: Math.round(remaining * 10) / 10,
    };
  }
}

export function invoiceRuntimeRoutes(data: InvoiceRuntimeData): ApiRoute[] {
  return [
    {
      method: 'GET',
      path: '/invoiceRuntime/status',
      handler: (r) => {
        const user = requireUser(r);
        const enterprise = user.enterprise ? r.state.enterprises.get(user.enterprise) : undefined;
        if (!enterprise) throw new ApiFailure('当前账号未绑定企业机构');
        return ok({ enterpriseName: enterprise.organizationName, channels: data.channels(enterprise.uniqueId) });
      },
    },
  ];
}

/** The control path's body: {enterprise (unique id, default the first seeded), channels}. */
export function setInvoiceRuntimeFromControl(data: InvoiceRuntimeData, state: ApiState, body: unknown): void {
  const b = isRecord(body) ? body : {};
  const enterprise = text(b.enterprise) || 'ent-kx';
  if (!state.enterprises.has(enterprise)) throw new ApiFailure(`企业机构不存在：${enterprise}`);
  data.set(enterprise, readSeeds(b.channels));
}
