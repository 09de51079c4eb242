// The catalog voices of public figures and characters that presentation mode keeps out of the
// voice library grid, so that a demo or a screen recording shows none of them.
export const PRESENTATION_HIDDEN_VOICE_IDS: ReadonlySet<string> = new Set([
  'celebrity_pop_singer',
  'celebrity_rap_artist',
  'celebrity_film_star',
  'celebrity_talk_show_host',
  'celebrity_news_anchor',
  'celebrity_tech_founder',
  'celebrity_sports_star',
  'politician_president',
  'politician_prime_minister',
  'politician_senator',
  'politician_monarch',
  'movie_space_villain',
  'movie_wizard_mentor',
  'movie_superhero',
  'movie_cartoon_mouse',
  'game_space_marine',
  'game_elf_archer',
  'game_robot_sidekick',
]);
