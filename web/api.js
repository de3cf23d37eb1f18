// The server's JSON API; every failure becomes an ApiError carrying the server's own message.
export class ApiError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

const base = '/api/v1';

export async function call(method, path, body) {
  const init = { method, headers: {}, credentials: 'same-origin' };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(base + path, init);
  } catch (e) {
    throw new ApiError(0, 'the server did not answer');
  }
  let data = null;
  const text = await response.text();
  if (text) {
    try {
      data = JSON.parse(text);
    } catch (e) {
      throw new ApiError(response.status, `unreadable answer (HTTP ${response.status})`);
    }
  }
  if (!response.ok) {
    const error = data && data.error;
    throw new ApiError(response.status, error && error.message ? String(error.message) : `HTTP ${response.status}`);
  }
  return data;
}

export const get = (path) => call('GET', path);
export const post = (path, body = {}) => call('POST', path, body);
export const put = (path, body) => call('PUT', path, body);
export const del = (path) => call('DELETE', path);
export const enc = encodeURIComponent;
