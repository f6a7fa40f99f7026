// The three large cards at the top of the home page; each one's button picks files for its
// tool and opens it.
import type { CSSProperties } from 'react';
import { useTranslation } from 'react-i18next';
import { heroCards, type HeroActionId, type HeroCard } from './cards';

function HeroCardView({ card, onAction }: { card: HeroCard; onAction: (id: HeroActionId) => void }) {
  const { t } = useTranslation('home');
  const style = { '--hero-rotation': `${card.hoverRotation}deg` } as CSSProperties;
  return (
    <article
      data-testid="hero-card"
      data-id={card.id}
      style={style}
      className="group relative flex h-56 flex-col overflow-hidden rounded-2xl bg-card p-5 shadow-[var(--shadow-card)] transition-transform duration-300 hover:scale-[0.98] hover:rotate-[var(--hero-rotation)]"
    >
      <div
        aria-hidden
        className="pointer-events-none absolute -top-10 -right-10 size-40 rounded-full opacity-40 blur-3xl"
        style={{ background: card.gradient }}
      />
      <h2 className="relative z-10 text-lg font-semibold">{t(card.title)}</h2>
      <p className="relative z-10 line-clamp-3 max-w-[60%] text-sm opacity-70">{t(card.description)}</p>
      <img
        src={card.picture}
        alt=""
        aria-hidden
        className="pointer-events-none absolute top-24 right-5 h-auto max-h-[calc(100%-7rem)] w-auto max-w-[40%] rounded-xl shadow-lg transition-transform duration-300 group-hover:-translate-y-4"
      />
      <div className="absolute inset-0 z-20 flex items-center justify-center opacity-0 backdrop-blur-sm transition-opacity duration-300 group-hover:opacity-100 group-focus-within:opacity-100">
        <button
          type="button"
          data-testid="hero-action"
          data-action={card.actionId}
          onClick={(e) => {
            e.preventDefault();
            e.stopPropagation();
            onAction(card.actionId);
          }}
          className="rounded-full px-5 py-2 text-sm font-semibold text-white shadow-lg"
          style={{ background: card.gradient }}
        >
          {t(card.actionLabel)}
        </button>
      </div>
    </article>
  );
}

export function HeroCards({ onAction }: { onAction: (id: HeroActionId) => void }) {
  return (
    <div className="grid grid-cols-3 gap-4">
      {heroCards.map((card) => (
        <HeroCardView key={card.id} card={card} onAction={onAction} />
      ))}
    </div>
  );
}
