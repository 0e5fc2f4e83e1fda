// The one place that talks HTTP to the server: the session cookie travels with every request,
// error bodies become ApiError with the server's own wording and, for 422 answers, per-field messages.

export interface ValidationItem {
  type?: string;
  loc?: (string | number)[];
  msg: string;
  input?: unknown;
}

export class ApiError extends Error {
  readonly status: number;
  /** Field path (for example "wps_nr" or "lagen.0.raupe") to the server's message for it. */
  readonly fieldErrors: Record<string, string>;

  constructor(status: number, message: string, fieldErrors: Record<string, string> = {}) {
    super(message);
    this.status = status;
    this.fieldErrors = fieldErrors;
  }
}

/** Called when a request that needed a session was refused with 401 (expired or missing session). */
let onUnauthorized: ((detail: string) => void) | null = null;
export function setUnauthorizedHandler(handler: ((detail: string) => void) | null): void {
  onUnauthorized = handler;
}

export type Query = Record<string, string | number | boolean | null | undefined>;

export function buildUrl(path: string, query?: Query): string {
  if (!query) return path;
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined || value === null || value === '') continue;
    params.append(key, String(value));
  }
  const text = params.toString();
  return text ? `${path}?${text}` : path;
}

function fieldPath(loc: (string | number)[] | undefined): string {
  if (!loc || loc.length === 0) return '';
  const parts = loc[0] === 'body' || loc[0] === 'query' || loc[0] === 'path' ? loc.slice(1) : loc;
  return parts.join('.');
}

/** The error for a refused answer: the server's `detail` text, or for a 422 list each message under its field path. */
export function apiErrorFrom(status: number, statusText: string, body: unknown): ApiError {
  const detail = (body as { detail?: unknown } | null)?.detail;
  if (Array.isArray(detail)) {
    const fields: Record<string, string> = {};
    const lines: string[] = [];
    for (const item of detail as ValidationItem[]) {
      const path = fieldPath(item.loc);
      if (path && !(path in fields)) fields[path] = item.msg;
      lines.push(path ? `${path}: ${item.msg}` : item.msg);
    }
    return new ApiError(status, lines.join('\n'), fields);
  }
  if (typeof detail === 'string') return new ApiError(status, detail);
  return new ApiError(status, statusText || `HTTP ${status}`);
}

async function toError(response: Response): Promise<ApiError> {
  let body: unknown = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  return apiErrorFrom(response.status, response.statusText, body);
}

interface RequestOptions {
  method?: string;
  query?: Query;
  json?: unknown;
  form?: FormData;
  /** A 401 on this request is an answer, not a lost session (login, status). */
  quiet401?: boolean;
}

async function send(path: string, options: RequestOptions): Promise<Response> {
  const init: RequestInit = { method: options.method ?? 'GET', credentials: 'same-origin', headers: {} };
  if (options.json !== undefined) {
    (init.headers as Record<string, string>)['Content-Type'] = 'application/json';
    init.body = JSON.stringify(options.json);
  } else if (options.form) {
    init.body = options.form;
  }
  const response = await fetch(buildUrl(path, options.query), init);
  if (!response.ok) {
    const error = await toError(response);
    if (response.status === 401 && !options.quiet401 && onUnauthorized) onUnauthorized(error.message);
    throw error;
  }
  return response;
}

export async function request<T>(path: string, options: RequestOptions = {}): Promise<T> {
  const response = await send(path, options);
  if (response.status === 204) return undefined as T;
  const type = response.headers.get('Content-Type') ?? '';
  if (type.includes('application/json')) return (await response.json()) as T;
  return (await response.text()) as unknown as T;
}

/** A file answer with the name the server offers for it (Content-Disposition), if any. */
export async function requestBlob(path: string, query?: Query): Promise<{ blob: Blob; filename: string | null }> {
  const response = await send(path, { query });
  const disposition = response.headers.get('Content-Disposition') ?? '';
  const star = /filename\*=UTF-8''([^;]+)/i.exec(disposition);
  const plain = /filename="?([^";]+)"?/i.exec(disposition);
  const filename = star ? decodeURIComponent(star[1]) : plain ? plain[1] : null;
  return { blob: await response.blob(), filename };
}

export const api = {
  get: <T>(path: string, query?: Query) => request<T>(path, { query }),
  post: <T>(path: string, json?: unknown, query?: Query) => request<T>(path, { method: 'POST', json: json ?? {}, query }),
  put: <T>(path: string, json: unknown) => request<T>(path, { method: 'PUT', json }),
  patch: <T>(path: string, json: unknown) => request<T>(path, { method: 'PATCH', json }),
  del: (path: string) => request<void>(path, { method: 'DELETE' }),
  upload: <T>(path: string, file: File | Blob, name?: string) => {
    const form = new FormData();
    form.append('file', file, name ?? (file instanceof File ? file.name : 'upload'));
    return request<T>(path, { method: 'POST', form });
  },
};

/** Saves a blob under a file name through a temporary link. */
export function saveBlob(blob: Blob, filename: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}
