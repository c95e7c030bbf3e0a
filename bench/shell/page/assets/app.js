// Fills the page, then reports the wall-clock time of its first frame: through the host's file
// plug-in in the client, through the "painted" message handler in the minimal program.
const list = document.getElementById('list');
for (let i = 1; i <= 50; i += 1) {
  const li = document.createElement('li');
  li.textContent = `条目 ${i}`;
  list.appendChild(li);
}
function report() {
  const at = String(performance.timeOrigin + performance.now());
  const host = window.__BRIVANE_HOST__;
  if (host) {
    host.invoke('plugin:path|home_dir', {}).then((home) =>
      host.invoke('plugin:fs|write_text_file', { path: `${home}/.brivane/auto_playwright/logs/first-paint.log`, contents: at }));
  } else if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.painted) {
    window.webkit.messageHandlers.painted.postMessage(at);
  }
}
requestAnimationFrame(() => requestAnimationFrame(report));
