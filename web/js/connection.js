/* Connection: the one WebSocket to the profiled application. It reports its state (disconnected, connecting,
 * connected, waiting to reconnect), hands every binary frame to the page, sends console messages as text frames,
 * and, until the user disconnects, reconnects after a failure with a doubling pause (so that a restarted
 * application is found again without hammering one that is gone). The application serves one viewer at a time: a
 * second viewer stays "connecting" until the first leaves. Runs on the main thread; the socket factory and timers
 * are injectable for tests. It never decodes anything itself. */
(function (viewer) {
  'use strict';

  const HOST_PATTERN = /^(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*|\[[0-9A-Fa-f:.]+\])$/;
  const STEADY_CONNECTION_MS = 5000;  // a connection that lasted this long resets the back-off

  /* The access token the page's own address gives (`?token=`), or ''. The application asks for it when it
   * was started with VANTREL_TOKEN; the page passes it on in its WebSocket's address. */
  function pageToken() {
    try {
      return new URLSearchParams(globalThis.location?.search ?? '').get('token') ?? '';
    } catch {
      return '';
    }
  }

  /* Checks a host name or address and a port typed by the user or given in the page URL:
   * { host, port, url } or { error }. A token (by default the page's) goes into the url's query. */
  function parseAddress(host, port, token = pageToken()) {
    host = String(host ?? '').trim();
    const portText = String(port ?? '').trim();
    if (!HOST_PATTERN.test(host)) return { error: `"${host}" is not a host name or address` };
    if (!/^\d{1,5}$/.test(portText) || Number(portText) < 1 || Number(portText) > 65535) {
      return { error: `"${portText}" is not a port (1 to 65535)` };
    }
    const query = token ? `/?token=${encodeURIComponent(token)}` : '';
    return { host, port: Number(portText), url: `ws://${host}:${Number(portText)}${query}` };
  }

  /* `url` as the page may show it: the access token's value is replaced, since the status line's tooltip and its
   * error texts are seen by anyone who looks at the screen. */
  const HIDDEN_TOKEN = '…';
  function shownAddress(url) {
    if (url === null || url === undefined) return url;
    return String(url).replace(/([?&]token=)[^&#]*/g, `$1${HIDDEN_TOKEN}`);
  }

  class Connection {
    constructor({ onFrame, onStateChange = () => {}, createSocket = (url) => new WebSocket(url),
      setTimer = (f, ms) => setTimeout(f, ms), clearTimer = (id) => clearTimeout(id), now = () => Date.now(),
      minDelayMs = 500, maxDelayMs = 8000 } = {}) {
      Object.assign(this, { onFrame, onStateChange, createSocket, setTimer, clearTimer, now, minDelayMs, maxDelayMs });
      this.state = 'disconnected';
      this.url = null;
      this.socket = null;
      this.wanted = false;        // the user asked to be connected: reconnect after failures
      this.retryTimer = null;
      this.retryAt = null;
      this.delayMs = minDelayMs;
      this.openedAt = null;
      this.connectingSince = null;
      this.lastError = null;
      this.connections = 0;       // successful opens, for the status line
    }

    /* The address connected to, without the access token's value. */
    get shownUrl() { return shownAddress(this.url); }

    /* Connects to `url` (from parseAddress), dropping any current connection. */
    connect(url) {
      this.wanted = true;
      this.url = url;
      this.delayMs = this.minDelayMs;
      this.cancelRetry();
      this.dropSocket();
      this.open();
    }

    disconnect() {
      this.wanted = false;
      this.cancelRetry();
      this.dropSocket();
      this.setState('disconnected');
    }

    /* Sends one console message; false when not connected. */
    send(text) {
      if (this.state !== 'connected' || !this.socket) return false;
      this.socket.send(text);
      return true;
    }

    open() {
      let socket;
      try {
        socket = this.createSocket(this.url);
      } catch (failure) {
        this.lastError = failure.message;
        this.scheduleRetry();
        return;
      }
      socket.binaryType = 'arraybuffer';
      socket.onopen = () => {
        if (socket !== this.socket) return;
        this.openedAt = this.now();
        this.connections++;
        this.lastError = null;
        this.setState('connected');
      };
      socket.onmessage = (event) => {
        if (socket !== this.socket || !(event.data instanceof ArrayBuffer)) return;  // the protocol has no text frames
        this.onFrame(new Uint8Array(event.data));
      };
      socket.onerror = () => {
        if (socket === this.socket) this.lastError = `could not reach ${this.shownUrl}`;
      };
      socket.onclose = () => {
        if (socket !== this.socket) return;
        this.socket = null;
        const steady = this.openedAt !== null && this.now() - this.openedAt >= STEADY_CONNECTION_MS;
        if (steady) this.delayMs = this.minDelayMs;
        this.openedAt = null;
        if (this.wanted) this.scheduleRetry(); else this.setState('disconnected');
      };
      this.socket = socket;
      this.connectingSince = this.now();
      this.setState('connecting');
    }

    scheduleRetry() {
      const delay = this.delayMs;
      this.delayMs = Math.min(this.delayMs * 2, this.maxDelayMs);
      this.retryAt = this.now() + delay;
      this.retryTimer = this.setTimer(() => {
        this.retryTimer = null;
        this.retryAt = null;
        if (this.wanted) this.open();
      }, delay);
      this.setState('waiting');
    }

    cancelRetry() {
      if (this.retryTimer !== null) this.clearTimer(this.retryTimer);
      this.retryTimer = null;
      this.retryAt = null;
    }

    dropSocket() {
      const socket = this.socket;
      this.socket = null;
      this.openedAt = null;
      if (socket) {
        socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
        try { socket.close(); } catch { /* already closing */ }
      }
    }

    setState(state) {
      this.state = state;
      this.onStateChange(this);
    }
  }

  viewer.Connection = Connection;
  viewer.parseAddress = parseAddress;
  viewer.shownAddress = shownAddress;
})(globalThis.VantrelViewer ??= {});
