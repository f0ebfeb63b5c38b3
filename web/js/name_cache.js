/* Name cache: the texts behind the 32-bit name hashes of samples and properties. Every "SSMP" the application sends
 * (or a recording holds) is kept for the whole page session; a hash met for the first time is asked for once with a
 * "GSMP" console message, through a token bucket so that a burst of new names cannot flood the application's
 * console input. Until the answer arrives the views show the hash itself. A request that stays unanswered (the
 * connection dropped, or the application did not know the name yet) is asked again after a pause, a few times at
 * most. Pure code: the caller supplies the sender and the clock, and calls `pump` regularly on the main thread. */
(function (viewer) {
  'use strict';

  const MAX_WAITING = 20000;  // unknown hashes waiting for their turn; beyond this they are asked when met again

  class NameCache {
    constructor({ requestsPerSecond = 200, burst = 50, retryAfterMs = 5000, maxAttempts = 3,
      now = () => performance.now() } = {}) {
      this.names = new Map();
      this.requests = new Map();  // hash -> { attempts, sentAt } for every hash asked for and not yet answered
      this.waiting = [];          // hashes to ask for, oldest first
      this.waitingHead = 0;
      this.sender = null;
      this.requestsPerSecond = requestsPerSecond;
      this.burst = burst;
      this.retryAfterMs = retryAfterMs;
      this.maxAttempts = maxAttempts;
      this.now = now;
      this.tokens = burst;
      this.refilledAt = now();
      this.lastRetryScan = this.refilledAt;
      this.version = 0;  // grows with every new name, so views know when to redraw
    }

    /* `send(text)` delivers one console message and returns true, or false when it could not (not connected).
     * Null turns requests off (a recording, or no connection). */
    setSender(send) {
      this.sender = send;
      // Whatever was in flight on the old connection will not be answered on the new one.
      for (const [hash, request] of this.requests) {
        if (request.sentAt !== null) {
          request.sentAt = null;
          this.waiting.push(hash);
        }
      }
    }

    add(hash, name) {
      hash >>>= 0;
      if (hash === 0 || this.names.get(hash) === name) return;
      this.names.set(hash, name);
      this.requests.delete(hash);
      this.version++;
    }

    has(hash) { return hash === 0 || this.names.has(hash >>> 0); }

    /* Notes that `hash` is in use; an unknown one is queued for a request. */
    want(hash) {
      hash >>>= 0;
      if (hash === 0 || this.names.has(hash) || this.requests.has(hash)) return;
      if (this.waiting.length - this.waitingHead >= MAX_WAITING) return;
      this.requests.set(hash, { attempts: 0, sentAt: null });
      this.waiting.push(hash);
    }

    /* The name, or undefined while it is unknown (the empty name has hash 0). */
    name(hash) {
      hash >>>= 0;
      if (hash === 0) return '';
      return this.names.get(hash);
    }

    /* What a view shows: the name once known, the hash in hexadecimal until then. */
    label(hash) {
      hash >>>= 0;
      if (hash === 0) return '(empty name)';
      const name = this.names.get(hash);
      return name === undefined ? `#${hash.toString(16).padStart(8, '0')}` : name;
    }

    /* Sends as many waiting requests as the rate allows; returns how many went out. */
    pump() {
      const now = this.now();
      this.tokens = Math.min(this.burst, this.tokens + ((now - this.refilledAt) / 1000) * this.requestsPerSecond);
      this.refilledAt = now;
      if (!this.sender) return 0;
      if (now - this.lastRetryScan >= this.retryAfterMs / 2) this.requeueUnanswered(now);

      const { nameRequest } = viewer.protocol;
      let sent = 0;
      while (this.tokens >= 1 && this.waitingHead < this.waiting.length) {
        const hash = this.waiting[this.waitingHead];
        const request = this.requests.get(hash);
        if (!request || request.sentAt !== null) {  // answered, or queued twice
          this.waitingHead++;
          continue;
        }
        if (!this.sender(nameRequest(hash))) break;
        this.waitingHead++;
        request.attempts++;
        request.sentAt = now;
        this.tokens -= 1;
        sent++;
      }
      if (this.waitingHead > 1024 && this.waitingHead * 2 > this.waiting.length) {
        this.waiting = this.waiting.slice(this.waitingHead);
        this.waitingHead = 0;
      }
      return sent;
    }

    requeueUnanswered(now) {
      this.lastRetryScan = now;
      for (const [hash, request] of this.requests) {
        if (request.sentAt === null || now - request.sentAt < this.retryAfterMs) continue;
        if (request.attempts >= this.maxAttempts) continue;  // given up: stays a hash
        request.sentAt = null;
        this.waiting.push(hash);
      }
    }

    get pendingCount() { return this.requests.size; }
  }

  viewer.NameCache = NameCache;
})(globalThis.VantrelViewer ??= {});
