// The server API's base address: the API origin of the build setting, then "/api/brivane/".
const origin = (import.meta.env.VITE_BRIVANE_API_ORIGIN || 'http://127.0.0.1:8000').replace(/\/+$/, '');

export const apiBaseUrl = `${origin}/api/brivane/`;
