// Where the user is sent for a download or to give feedback when the host
// cannot open the page or the mail program itself. The About window shows
// the same addresses.

/** The download section of the product web site. */
export const DOWNLOAD_PAGE_URL = 'https://kolvex.app/download/';

/** The maker's address for feedback. */
export const FEEDBACK_EMAIL = 'feedback@kolvex.app';
