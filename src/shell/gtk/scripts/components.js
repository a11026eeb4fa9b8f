// The page scripts of three shell components, in the top frame only: desktop notifications,
// native dialogs and the system browser opener. Each call goes through the command bridge,
// where the access list refuses it, since no page is granted a component's command: a
// notification shows nothing, alert shows no dialog, confirm rejects, and a link opened
// with "_blank", Ctrl or Shift opens nothing.
(() => {
  'use strict';
  const bridge = window.__VANTLE_BRIDGE__;
  if (!bridge) return;
  const invoke = bridge.invoke;
  const ignore = () => {};

  class DesktopNotification extends EventTarget {
    constructor(title, options = {}) {
      super();
      this.title = String(title);
      this.body = options && options.body !== undefined ? String(options.body) : '';
      invoke('plugin:notification|notify', { options: { title: this.title, body: this.body } }).catch(ignore);
    }
    close() {}
    static get permission() {
      return 'default';
    }
    static requestPermission() {
      return invoke('plugin:notification|request_permission', {}).then(
        (answer) => String(answer),
        () => 'denied');
    }
  }
  Object.defineProperty(window, 'Notification', { value: DesktopNotification, writable: true, configurable: true });

  window.alert = (message) => {
    invoke('plugin:dialog|message', { message: String(message === undefined ? '' : message) }).catch(ignore);
  };
  window.confirm = (message) =>
    invoke('plugin:dialog|confirm', { message: String(message === undefined ? '' : message) });

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const start = event.target;
    const link = start && typeof start.closest === 'function' ? start.closest('a[href]') : null;
    if (!link) return;
    const target = link.getAttribute('target');
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: link.href }).catch(ignore);
  });
})();
