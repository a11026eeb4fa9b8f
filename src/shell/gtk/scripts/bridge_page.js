// The page's side of the command bridge, in the top frame only:
//   window.__VANTLE_BRIDGE__.invoke(command, args) -> Promise
// resolves with the command's JSON result, or rejects with one message string.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VANTLE_BRIDGE__')) return;
  const pending = new Map();
  let next = 1;
  document.addEventListener('vantle-bridge-answer', (event) => {
    if (typeof event.detail !== 'string') return;
    let answer;
    try {
      answer = JSON.parse(event.detail);
    } catch (_) {
      return;
    }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (!answer.ok) {
      call.reject(String(answer.payload));
      return;
    }
    let value;
    try {
      value = JSON.parse(answer.payload);
    } catch (_) {
      call.reject('invalid answer');
      return;
    }
    call.resolve(value);
  });
  const invoke = (command, args) =>
    new Promise((resolve, reject) => {
      const id = next++;
      let detail;
      try {
        detail = JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent('vantle-bridge-call', { detail }));
    });
  Object.defineProperty(window, '__VANTLE_BRIDGE__', {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
