// "/invoiceRuntime/status": who occupies the caller's enterprise's online and offline invoicing
// channels, seeded from fixtures/invoice-runtime.json. An occupation holds a lease that runs out
// (`remainingSeconds` counts down; a channel whose lease ended is free again). Tests set an
// enterprise's channels through the control path (BRIVANE_SERVER_CONTROL=1).
// A run of the sidecar occupies the channels of its mode ("all": both) for the user whose token it
// was given: "/invoiceRuntime/lease" {taskId, runMode} takes them, or renews them (the sidecar's
// heartbeat), for LEASE_SECONDS; it is refused while another user holds one of them.
// "/invoiceRuntime/release" {taskId} frees what that run holds. A run that ends without releasing
// (its sidecar ended) frees its channels when the lease runs out.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ApiFailure, ok } from './envelope.js';
import { isRecord, jsonBody, requireUser, text, type ApiRoute } from './context.js';
import type { ApiState, User } from './state.js';

/** How long a run's occupation lasts without a heartbeat. */
export const LEASE_SECONDS = 60;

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
  /** The run that holds it ("" when set through the control path). */
  taskId: string;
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
    taskId: '',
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
    return CHANNELS.map((name) => {
      const c = this.current(enterprise, name, now);
      return this.record(c, c.active ? (c.leaseUntil - now) / 1000 : 0);
    });
  }

  /** A channel as it stands at `now`: one whose lease ran out is free again. */
  private current(enterprise: string, name: ChannelName, now: number): Channel {
    const channels = this.byEnterprise.get(enterprise) ?? new Map<ChannelName, Channel>();
    this.byEnterprise.set(enterprise, channels);
    const c = channels.get(name) ?? channelFrom({ channel: name }, now);
    if (c.active && c.leaseUntil <= now) {
      const free = channelFrom({ channel: name, channelText: c.channelText }, now);
      channels.set(name, free);
      return free;
    }
    return c;
  }

  /**
   * The run `taskId` of `user` takes (or renews) the channels of its mode; refused, with nothing
   * taken, while another user holds one of them.
   */
  lease(enterprise: string, user: User, taskId: string, runMode: string, now = Date.now()): void {
    const names: ChannelName[] = runMode === 'online' ? ['online'] : runMode === 'offline' ? ['offline'] : [...CHANNELS];
    const held = names.map((name) => this.current(enterprise, name, now));
    const taken = held.find((c) => c.active && c.userAccount !== user.account);
    if (taken) throw new ApiFailure(`企业开票运行权已被占用：${taken.channelText}开票由${taken.userNickname || taken.userAccount || '其他用户'}使用中`);
    const at = new Date(now).toISOString();
    const channels = this.byEnterprise.get(enterprise) as Map<ChannelName, Channel>;
    for (const c of held) {
      const same = c.active && c.taskId === taskId;
      channels.set(c.channel, {
        channel: c.channel,
        channelText: c.channelText,
        active: true,
        userNickname: user.nickname,
        userAccount: user.account,
        runMode: RUN_MODES.includes(runMode) ? runMode : 'all',
        startedAt: same ? c.startedAt : at,
        heartbeatAt: at,
        leaseUntil: now + LEASE_SECONDS * 1000,
        taskId,
      });
    }
  }

  /** Frees the channels that the run `taskId` holds. */
  release(enterprise: string, taskId: string, now = Date.now()): void {
    const channels = this.byEnterprise.get(enterprise);
    for (const name of CHANNELS) {
      const c = channels?.get(name);
      if (c?.active && c.taskId === taskId) channels?.set(name, channelFrom({ channel: name, channelText: c.channelText }, now));
    }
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
  const enterpriseOf = (state: ApiState, user: User) => {
    const enterprise = user.enterprise ? state.enterprises.get(user.enterprise) : undefined;
    if (!enterprise) throw new ApiFailure('当前账号未绑定企业机构');
    return enterprise;
  };
  const taskIdOf = (b: Record<string, unknown>) => {
    const taskId = text(b.taskId).trim();
    if (!taskId) throw new ApiFailure('taskId 不能为空');
    return taskId;
  };
  return [
    {
      method: 'GET',
      path: '/invoiceRuntime/status',
      handler: (r) => {
        const enterprise = enterpriseOf(r.state, requireUser(r));
        return ok({ enterpriseName: enterprise.organizationName, channels: data.channels(enterprise.uniqueId) });
      },
    },
    {
      method: 'POST',
      path: '/invoiceRuntime/lease',
      handler: async (r) => {
        const user = requireUser(r);
        const enterprise = enterpriseOf(r.state, user);
        const b = await jsonBody(r);
        data.lease(enterprise.uniqueId, user, taskIdOf(b), text(b.runMode));
        return ok({ leaseSeconds: LEASE_SECONDS, channels: data.channels(enterprise.uniqueId) });
      },
    },
    {
      method: 'POST',
      path: '/invoiceRuntime/release',
      handler: async (r) => {
        const enterprise = enterpriseOf(r.state, requireUser(r));
        data.release(enterprise.uniqueId, taskIdOf(await jsonBody(r)));
        return ok({ channels: data.channels(enterprise.uniqueId) });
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
