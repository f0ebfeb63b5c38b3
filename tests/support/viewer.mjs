// Loads the viewer's data modules (no views: they need a page) into this Node process, in the page's order, and
// returns their shared namespace. The page's scripts are classic scripts that register themselves on one global
// object, so loading them here is a matter of running them once.
const MODULES = ['protocol', 'recording', 'name_cache', 'timeline_store', 'plot_store', 'level_of_detail', 'frames', 'find', 'call_paths',
  'log_store', 'property_store', 'session', 'captures', 'connection', 'format', 'page_parts', 'compare', 'keyboard'];

for (const name of MODULES) await import(new URL(`../../web/js/${name}.js`, import.meta.url));

export const viewer = globalThis.VantrelViewer;
