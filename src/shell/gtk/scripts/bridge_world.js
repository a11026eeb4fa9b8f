// Runs in the shell's private script world, in the top frame only. It carries the page's
// calls to the shell and reports the address of the document it runs in: the page shares
// the DOM with this world but none of its objects, so it cannot change what is reported.
(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.vantle;
  const answer = (id, ok, payload) => {
    document.dispatchEvent(
      new CustomEvent('vantle-bridge-answer', { detail: JSON.stringify({ id, ok, payload }) }));
  };
  document.addEventListener('vantle-bridge-call', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch (_) {
      return;
    }
    if (!call || typeof call.id !== 'number' || typeof call.command !== 'string') return;
    const message = JSON.stringify({ url: window.location.href, command: call.command, args: call.args });
    handler.postMessage(message).then(
      (result) => answer(call.id, true, String(result)),
      (error) => answer(call.id, false, error && error.message !== undefined ? String(error.message) : String(error)));
  });
})();
