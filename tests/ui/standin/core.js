// Test stand-in for the shell's call bridge.
export function invoke(cmd, args) {
  return window.__qmStandin.invoke(cmd, args);
}
export function convertFileSrc(path) {
  return window.__qmStandin.assetUrl(path);
}
export function openUrl(url) {
  window.__qmStandin.openedUrls.push(String(url));
  return Promise.resolve();
}
export function pageFacts() {
  return window.__qmStandin.facts;
}
