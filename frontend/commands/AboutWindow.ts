import { DialogWindow, type DialogWindowOptions } from './DialogWindow.ts';
import { APP_VERSION, RIGHTS_NOTICE, SITE_ROOT } from './kolvexAddresses.ts';

// The About window: the product's name linking to its web site, what it is
// for, the rights notice and the version.

export const ABOUT_TITLE = 'About Kolvex';
export const ABOUT_SUMMARY =
  'Kolvex is a reference board for illustrators, 3D designers, and other creatives. Collect, arrange, and transform images on an endless canvas. Flip or rotate the view to see your board from a fresh angle, or zoom in on a single image for a closer look.';

/** The About window. */
export class AboutWindow extends DialogWindow {
  readonly link: HTMLAnchorElement;

  constructor(options: DialogWindowOptions = {}) {
    super(ABOUT_TITLE, 'about-window', options);
    const doc = this.root.ownerDocument;
    const body = doc.createElement('div');
    body.className = 'about-body';

    const heading = doc.createElement('h1');
    heading.className = 'about-name';
    const link = doc.createElement('a');
    link.className = 'about-website';
    link.href = SITE_ROOT;
    link.target = '_blank';
    link.rel = 'noopener noreferrer';
    link.referrerPolicy = 'no-referrer';
    link.title = `Visit the Kolvex web site (${SITE_ROOT})`;
    link.textContent = 'Kolvex';
    heading.append(link);
    this.link = link;

    const summary = doc.createElement('p');
    summary.className = 'about-summary';
    summary.textContent = ABOUT_SUMMARY;

    const footer = doc.createElement('div');
    footer.className = 'about-footer';
    const rights = doc.createElement('span');
    rights.className = 'about-rights';
    rights.textContent = RIGHTS_NOTICE;
    const version = doc.createElement('span');
    version.className = 'about-version';
    version.textContent = `v${APP_VERSION}`;
    footer.append(rights, version);

    body.append(heading, summary, footer);
    this.content.append(body);
  }

  /** Whether the window holds a picture, a vector image or an icon element. */
  get hasIcon(): boolean {
    return this.root.querySelector('img, svg, picture, canvas, .about-icon') !== null;
  }
}
