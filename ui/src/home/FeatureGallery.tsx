// The "new" tab: a gallery of feature cards; only cards with a page of their own open it.
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';
import { featureLink, newFeatureCards, type FeatureCard } from './cards';

function CardBody({ card }: { card: FeatureCard }) {
  const { t } = useTranslation('home');
  return (
    <>
      <div className="relative aspect-[4/3] overflow-hidden rounded-t-xl">
        <img src={card.image} alt="" className="h-full w-full object-cover" />
        {card.future && (
          <span
            data-testid="coming-soon"
            className="absolute top-2 left-2 rounded-full bg-black/60 px-2 py-0.5 text-xs text-white"
          >
            {t('comingSoon')}
          </span>
        )}
        {card.badge ? (
          <span className="absolute top-2 right-2 rounded-full bg-primary px-2 py-0.5 text-xs text-primary-foreground">
            {card.badge}
          </span>
        ) : null}
      </div>
      <div className="flex flex-col gap-1 p-3">
        <span className="flex items-center gap-2 font-medium">
          {t(card.title)}
          {card.ai && <span className="rounded bg-violet-500 px-1 text-[10px] text-white">AI</span>}
        </span>
        <span className="line-clamp-2 text-xs opacity-70">{t(card.description)}</span>
      </div>
    </>
  );
}

const cardClass = 'flex flex-col rounded-xl border bg-card text-card-foreground';

export function FeatureGallery() {
  return (
    <div className="grid grid-cols-3 gap-4 lg:grid-cols-4">
      {newFeatureCards.map((card) => {
        const href = featureLink(card);
        return href ? (
          <Link
            key={card.id}
            to={href}
            data-testid="feature-card"
            data-id={card.id}
            className={`${cardClass} transition-shadow hover:shadow-md`}
          >
            <CardBody card={card} />
          </Link>
        ) : (
          <div
            key={card.id}
            data-testid="feature-card"
            data-id={card.id}
            aria-disabled
            className={`${cardClass} cursor-not-allowed opacity-60`}
          >
            <CardBody card={card} />
          </div>
        );
      })}
    </div>
  );
}
