// The stand-in sidecar for scenarios whose host fake serves start_managed_sidecar: starts
// build/bin/brivane-sidecar as the host would ("serve --port 0 --api-base URL") and answers its
// ready message. `env` adds to the environment (HOME, BRIVANE_SIDECAR_* settings: docs/sidecar.md).
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { bin } from './harness.mjs';

/** Resolves with { ready, child } once the sidecar printed its ready line. */
export async function startStandInSidecar({ apiBase, env = {} }) {
  const child = spawn(bin('brivane-sidecar'), ['serve', '--port', '0', '--api-base', apiBase], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  for await (const line of createInterface({ input: child.stdout })) {
    const message = JSON.parse(line);
    if (message.type === 'ready') return { ready: message, child };
  }
  throw new Error('启动自动化 Sidecar 失败：没有就绪消息');
}

/** Whether a child process still runs. */
export const alive = (child) => child.exitCode === null && child.signalCode === null;
