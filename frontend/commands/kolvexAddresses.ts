// The program's version and the product's addresses. They live in
// kolvexProduct.json, which the host reads at build time too, so the page's
// fallback texts name exactly what the host opens and reports.

import product from './kolvexProduct.json';

/** The running program's version, as the host reports it as "installed". */
export const APP_VERSION: string = product.version;

/** The product web site's root, ending in "/". */
export const SITE_ROOT: string = product.siteRoot;

/** The download section of the product web site, the address the host opens for "View Download". */
export const DOWNLOAD_PAGE_URL = `${SITE_ROOT}#download`;

/** The maker's address for feedback. */
export const FEEDBACK_EMAIL: string = product.feedbackEmail;

/** The rights notice in the About window's footer. */
export const RIGHTS_NOTICE = '© 2026 Kolvex. All rights reserved.';
