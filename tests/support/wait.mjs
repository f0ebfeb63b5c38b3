// A bounded wait for the end-to-end scripts: polls check() every 20 ms until it returns something truthy (the wait's
// value) or throws (the wait's failure), and fails with what it waited for once timeoutMs have passed.
export function waitUntil(check, timeoutMs, what) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      let value;
      try {
        value = check();
      } catch (failure) {
        return reject(failure);
      }
      if (value) return resolve(value);
      if (Date.now() - started > timeoutMs) return reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}`));
      setTimeout(poll, 20);
    };
    poll();
  });
}
