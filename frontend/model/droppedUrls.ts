// The picture addresses a drop carries, best first. The dropped HTML is
// parsed into an inert document (never put into the page), so markup in a
// drag cannot run script with the page's file access.

/** What droppedUrls reads of the drag data. */
export interface DragTextSource {
  getData(type: string): string;
}

/** The text's normalised URL when it is http(s) or a data:image URL, else null. @internal */
export function countedUrl(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol === 'http:' || url.protocol === 'https:') return url.href;
  if (/^data:image\//i.test(text)) return url.href;
  return null;
}

/**
 * The URL candidates of a drop, each once, in this order: the "imgurl" of
 * any image-search link ("/imgres"), the dropped picture's source, then the
 * link, the lines of the URI list and the plain text.
 */
export function droppedUrls(data: DragTextSource): string[] {
  const html = data.getData('text/html');
  const parsed = html ? new DOMParser().parseFromString(html, 'text/html') : null;
  const texts: string[] = [];
  const href = parsed?.querySelector('a[href]')?.getAttribute('href');
  if (href) texts.push(href.trim());
  for (const line of data.getData('text/uri-list').split(/\r?\n|\r/)) {
    if (line.trim()) texts.push(line.trim());
  }
  const plain = data.getData('text/plain').trim();
  if (plain) texts.push(plain);

  const found = new Set<string>();
  const add = (text: string | null | undefined) => {
    const url = text ? countedUrl(text) : null;
    if (url) found.add(url);
  };
  for (const text of texts) {
    try {
      const url = new URL(text);
      if (url.pathname === '/imgres') add(url.searchParams.get('imgurl'));
    } catch {
      // Not a URL: no search result link.
    }
  }
  add(parsed?.querySelector('img[src]')?.getAttribute('src'));
  for (const text of texts) add(text);
  return [...found];
}
