// The API's reply envelope {ok, msg, data, code}; every /api/brivane/ reply uses it.
import type { ServerResponse } from 'node:http';
import { sendJson } from '../app.js';

export const SESSION_INVALID = 40001;

export interface Envelope {
  ok: boolean;
  msg: string;
  data: unknown;
  code: number;
}

export function ok(data: unknown, msg = 'success'): Envelope {
  return { ok: true, msg, data: data ?? null, code: 200 };
}

export function fail(msg: string, code = 400): Envelope {
  return { ok: false, msg, data: null, code };
}

/** A failure the handlers throw; the API face turns it into an envelope with status 200. */
export class ApiFailure extends Error {
  constructor(
    message: string,
    readonly code = 400,
  ) {
    super(message);
  }
}

export function sendEnvelope(res: ServerResponse, env: Envelope, status = 200): void {
  sendJson(res, status, env);
}
