// The texts of the library's server errors, by the code the REST client's failure carries.
import type { TranslationKey } from '../../../lib/locale/translate';

export const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export const PROTECTED = 'voice_protected';

export function publishErrorKey(error: unknown): TranslationKey {
  switch (messageOf(error)) {
    case 'publishing_not_open':
      return 'community.errorPublishNotOpen';
    case 'community_banned':
      return 'community.errorBanned';
    case 'too_many_attempts':
      return 'community.errorTooManyAttempts';
    case 'image_required':
      return 'community.publishImageRequired';
    default:
      return 'community.errorGeneric';
  }
}

export function communityErrorKey(error: unknown): TranslationKey {
  switch (messageOf(error)) {
    case 'save_limit_reached':
      return 'community.errorLimit';
    case 'too_many_votes':
    case 'too_many_reports':
    case 'too_many_attempts':
      return 'community.errorRateLimited';
    case 'own_voice':
      return 'community.errorOwnVoice';
    case 'voice_not_found':
      return 'community.errorUnavailable';
    default:
      return 'community.errorGeneric';
  }
}

export function rejectionKey(reasonCode: unknown): TranslationKey {
  const code = typeof reasonCode === 'string' ? reasonCode : '';
  if (code.startsWith('nsfw_') || code.startsWith('reports') || code.startsWith('restricted_likeness'))
    return 'community.rejectedContent';
  if (code.startsWith('audio_') || code.startsWith('duplicate_sample')) return 'community.rejectedAudio';
  return 'community.rejectedOther';
}
